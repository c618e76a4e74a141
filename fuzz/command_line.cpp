// Fuzz target: the repair program's command line (the options and their checks) on the in-memory
// endpoint.
//
// Input: a control byte, then the arguments separated by NUL bytes, each read as UTF-8 (a byte
// that starts no valid sequence stands for the character of its value). Control bit 0 gives the
// run a configured update location, bit 1 makes the fallback location reachable.
//
// Checked on every input:
// - a password never reaches the output: every "/password:" value is replaced by a marker and
//   the marker must not show in any line;
// - an argument that does not begin with "/" fails the whole list before anything is handled:
//   nothing printed, no option set;
// - option names ignore letter case: the same list with the names' ASCII letters in the other
//   case gives the same answers, options and number of lines;
// - a list that passes its checks leaves no password without a user name, and with halvern on
//   an update location in use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "frame/command_line.h"
#include "run/run_context.h"

namespace {

using fuzzing::Violation;

const std::wstring kMarker = L"\uE000secret\uE001";
const std::wstring kConfiguredCid = L"\\\\server\\ZorvanUpdate\\CIDs\\S000\\ZAVZCFXP";


std::wstring FlipAsciiCase(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - 32);
    } else if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c + 32);
    }
  }
  return text;
}

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
  return text;
}

struct Outcome {
  bool parsed = false, validated = false;
  std::size_t lines = 0;
  bool help, verbose, halvern, restore, updateNow, clearQuarantine, affected, useZorvanCid;
  std::optional<std::wstring> cid, username, password;
  std::wstring zorvanCid, logPath;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(std::uint8_t control, const std::vector<std::wstring>& arguments,
            std::vector<std::wstring>* printed) {
  repair::fake::FakeEndpoint endpoint;
  endpoint.files.AddFolder(kConfiguredCid);
  endpoint.files.AddFolder(L"C:\\Logs");
  if (control & 2) {
    endpoint.installer.AddProduct(L"{6B2A4C41-7C1A-4F0E-9E6B-0A1C2D3E4F50}",
                                  {{L"InstalledProductName", L"Zorvan Anti-Virus"},
                                   {L"VersionString", L"10.0.8"}});
    endpoint.network.SetAnswer(
        L"http://download.zorvan.com/tools/FPF_CID/10.0.8/ZAVZCFXP/zavxp/tulov-ek.ide",
        repair::HttpAnswer{200, L"OK", ""});
  }
  repair::RunContext run(endpoint.platform());
  if (control & 1) run.g_determinedUpdateSource = kConfiguredCid;

  Outcome outcome;
  outcome.parsed = repair::ParseArgumentList(run, arguments);
  if (outcome.parsed) outcome.validated = repair::ValidateArguments(run);
  outcome.lines = endpoint.system.Lines().size();
  outcome.help = run.g_help;
  outcome.verbose = run.g_verbose;
  outcome.halvern = run.g_halvern;
  outcome.restore = run.g_restoreMovedFiles;
  outcome.updateNow = run.g_updateNow;
  outcome.clearQuarantine = run.g_clearQuarantine;
  outcome.affected = run.g_checkAffectedProducts;
  outcome.useZorvanCid = run.g_usezorvanCid;
  outcome.cid = run.g_cid;
  outcome.username = run.g_username;
  outcome.password = run.g_password;
  outcome.zorvanCid = run.g_zorvanCid;
  outcome.logPath = run.g_logPath;
  *printed = endpoint.system.Lines();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint8_t control = data[0];
  std::vector<std::wstring> arguments = fuzzing::DecodeFields(data + 1, size - 1);
  if (size == 1) arguments.clear();

  bool anyUnmarked = false;
  for (std::wstring& argument : arguments) {
    const std::size_t colon = argument.find(L':');
    if (!argument.empty() && argument[0] == L'/' && colon != std::wstring::npos &&
        LowerAscii(argument.substr(1, colon - 1)) == L"password") {
      argument = argument.substr(0, colon + 1) + kMarker;
    }
    anyUnmarked |= argument.empty() || argument[0] != L'/';
  }

  std::vector<std::wstring> printed;
  const Outcome outcome = Run(control, arguments, &printed);
  for (const std::wstring& line : printed) {
    if (line.find(kMarker) != std::wstring::npos) Violation("password printed", fuzzing::Ascii(line));
  }
  if (anyUnmarked && (outcome.parsed || outcome.lines != 0 || outcome.cid || outcome.username ||
                      outcome.password || outcome.help || outcome.halvern)) {
    Violation("an argument without '/' did not stop the list at once");
  }
  if (outcome.validated) {
    if (outcome.password && !outcome.username) Violation("password without user name");
    if (outcome.username && !outcome.password) Violation("user name without password");
    if (outcome.halvern && !outcome.cid && outcome.zorvanCid.empty()) {
      Violation("halvern without an update location");
    }
  }

  std::vector<std::wstring> flipped = arguments;
  for (std::wstring& argument : flipped) {
    const std::size_t colon = argument.find(L':');
    if (argument.empty() || argument[0] != L'/') continue;
    const std::size_t end = colon == std::wstring::npos ? argument.size() : colon;
    argument = L"/" + FlipAsciiCase(argument.substr(1, end - 1)) + argument.substr(end);
  }
  std::vector<std::wstring> printedFlipped;
  if (!(Run(control, flipped, &printedFlipped) == outcome)) {
    Violation("option names depend on letter case");
  }
  return 0;
}
