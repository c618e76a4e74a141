// Fetched code is used only when the maker signed it.
#include "source/fetched_code.h"

#include <array>
#include <string_view>

#include "run/output.h"
#include "text/error_text.h"

#ifndef ZF_TRUSTED_SIGNER
#define ZF_TRUSTED_SIGNER "Zorvan"
#endif

namespace repair {
namespace {

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return text;
}

// Whether the file begins with "MZ", the mark of a program image whatever its name. A file that
// cannot be read is taken as code, so that its signature is asked for (and its error shown).
bool BeginsAsProgram(Files& files, const std::wstring& path) {
  Result<std::unique_ptr<ReadableFile>> file = files.OpenForReading(path);
  if (!file) return true;
  std::string head;
  while (head.size() < 2) {
    Result<std::string> piece = file.value->Read(2 - head.size());
    if (!piece) return true;
    if (piece.value.empty()) break;
    head += piece.value;
  }
  return head == "MZ";
}

// One file: true when the maker signed it; else its line.
bool Trusted(RunContext& run, const std::wstring& path) {
  const Result<std::wstring> signer = run.platform.files.TrustedSigner(path);
  if (!signer) {
    LogMsg(run, L"Untrusted file " + path + L", error 0x" + ErrorNumberHex(signer.error.number) +
                    L" : " + DescribeError(signer.error.number, signer.error.description));
    return false;
  }
  if (signer.value != MakerSignerName()) {
    LogMsg(run, L"Untrusted file " + path + L", signed by " + signer.value + L" and not by " +
                    MakerSignerName());
    return false;
  }
  return true;
}

}  // namespace

std::wstring MakerSignerName() { return Widen(ZF_TRUSTED_SIGNER); }

bool IsCodeFileName(const std::wstring& name) {
  static constexpr std::array<std::wstring_view, 8> kExtensions = {
      L".exe", L".dll", L".sys", L".ocx", L".cpl", L".scr", L".msi", L".msp"};
  const std::wstring lower = LowerAscii(name);
  for (std::wstring_view extension : kExtensions) {
    if (lower.ends_with(extension)) return true;
  }
  return false;
}

bool VerifyFetchedCode(RunContext& run, const std::wstring& folder) {
  Files& files = run.platform.files;
  if (!files.FolderExists(folder)) return true;
  Result<std::vector<FolderEntry>> entries = files.ListFolder(folder);
  if (!CallSucceeded(run, entries)) return false;
  bool allTrusted = true;
  for (const FolderEntry& entry : entries.value) {
    const std::wstring path = folder + L"\\" + entry.name;
    if (entry.isFolder) {
      if (!VerifyFetchedCode(run, path)) allTrusted = false;
    } else if (IsCodeFileName(entry.name) || BeginsAsProgram(files, path)) {
      if (!Trusted(run, path)) allTrusted = false;
    }
  }
  return allTrusted;
}

}  // namespace repair
