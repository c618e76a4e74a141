// Fuzz target: a whole repair run whose missing auto-update file comes from a web update location
// that answers anything: the file list "manifest.dat" and then, for each file it lists, any
// status, any body, cut short anywhere, or no answer at all. On the in-memory endpoint with the
// suite installed.
//
// Input: a control byte, then answers: each a status (two bytes, little-endian), a cut byte
// (0xFF: the whole body arrives, otherwise the body stops after that many bytes), a body length
// byte and the body. The first answer is the list's; the next ones go to the listed files in
// list order. Control bit 0 answers the list's address with the first answer's status as given
// (else 200).
//
// Checked on every input:
// - the run ends with 0 or 1, the service running, no file left open and no temporary file
//   left over;
// - every file put under a final name in the cache folder lies inside it and holds a whole body
//   that its address answered with 200; the stored list holds the list's whole body;
// - no file of the product folders that was there before the run is replaced.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "frame/main_flow.h"
#include "source/fetch.h"
#include "suite_endpoint.h"

namespace {

using fuzzing::Violation;
using namespace repair::testing;

const std::wstring kCache =
    L"C:\\Users\\admin\\AppData\\Local\\Temp\\ZorvanFix Cache\\zauInstallLocation";

struct Answer {
  std::uint32_t status = 200;
  std::optional<std::size_t> cut;  // bytes delivered before the connection ends
  std::string body;
  bool Whole() const { return !cut || *cut >= body.size(); }
};

std::vector<Answer> ReadAnswers(const std::uint8_t* data, std::size_t size) {
  std::vector<Answer> answers;
  std::size_t at = 0;
  while (at + 4 <= size) {
    Answer answer;
    answer.status = data[at] | (data[at + 1] << 8);
    if (data[at + 2] != 0xFF) answer.cut = data[at + 2];
    const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
    answer.body.assign(reinterpret_cast<const char*>(data) + at + 4, length);
    at += 4 + length;
    answers.push_back(std::move(answer));
  }
  return answers;
}

std::wstring Fold(std::wstring text) {
  for (wchar_t& c : text) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
  return text;
}

// Every file below the folder and its bytes, read through the endpoint's own listing.
void Collect(repair::fake::FakeEndpoint& endpoint, const std::wstring& folder,
             std::map<std::wstring, std::string>* files) {
  const auto entries = endpoint.files.ListFolder(folder);
  if (!entries) return;
  for (const repair::FolderEntry& entry : entries.value) {
    const std::wstring path = folder + L"\\" + entry.name;
    if (entry.isFolder) {
      Collect(endpoint, path, files);
    } else {
      (*files)[path] = endpoint.files.Bytes(path).value_or("");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint8_t control = data[0];
  std::vector<Answer> answers = ReadAnswers(data + 1, size - 1);
  if (answers.empty()) return -1;
  if (!(control & 1)) answers[0].status = 200;

  repair::fake::FakeEndpoint endpoint;
  InstallSuite(endpoint);
  endpoint.files.Remove(kZauFolder + L"Mordane.dll");
  endpoint.network.SetAnswer(kWebCid + L"/zavxp/tulov-ek.ide", {200, L"OK", "ZORV"});

  // Each listed address answers with the next answer (an address listed twice keeps its
  // first; without answers left, nothing answers); which bodies may end up under each final
  // name in the cache folder follows.
  std::map<std::wstring, std::set<std::string>> wholeBodies;  // folded full path -> bodies
  auto serve = [&](const std::wstring& url, const Answer& answer) {
    endpoint.network.SetAnswer(url, {answer.status, L"Status", answer.body});
    if (answer.cut) endpoint.network.SetCutShort(url, *answer.cut);
  };
  const std::wstring zau = kWebCid + L"/zau";
  serve(zau + L"/manifest.dat", answers[0]);
  if (answers[0].status == 200 && answers[0].Whole()) {
    wholeBodies[Fold(kCache + L"\\manifest.dat")].insert(answers[0].body);
  }
  std::map<std::wstring, Answer> byUrl;
  std::size_t next = 1;
  for (const std::string& line : repair::SplitManifestLines(answers[0].body)) {
    const auto entry = repair::ParseManifestEntry(endpoint.system.AnsiToWide(line));
    if (!entry) continue;
    const std::wstring url = zau + repair::WebPathOf(*entry);
    if (!byUrl.count(url) && next < answers.size()) {
      byUrl[url] = answers[next++];
      serve(url, byUrl[url]);
    }
    const auto it = byUrl.find(url);
    if (it != byUrl.end() && it->second.status == 200 && it->second.Whole()) {
      wholeBodies[Fold(endpoint.files.FullPath(kCache + L"\\" + *entry))].insert(it->second.body);
    }
  }

  std::map<std::wstring, std::string> before;
  for (const std::wstring& folder : {kZauFolder.substr(0, kZauFolder.size() - 1), kInstallFolder,
                                     kRmsFolder.substr(0, kRmsFolder.size() - 1)}) {
    Collect(endpoint, folder, &before);
  }

  const int result = repair::Main(endpoint.platform(), {L"/halvern:true", L"/cid:" + kWebCid});
  if (result != 0 && result != 1) Violation("result neither 0 nor 1");
  if (endpoint.services.State(L"ZAVService") != repair::ServiceState::kRunning) {
    Violation("service left stopped");
  }
  if (endpoint.files.PendingOpen() != 0) Violation("temporary file left over");
  if (endpoint.files.OpenHandles() != 0 || endpoint.processes.OpenHandles() != 0) {
    Violation("handle left open");
  }
  for (const std::wstring& committed : endpoint.files.Commits()) {
    const std::wstring full = Fold(endpoint.files.FullPath(committed));
    // The run's own JSON summary, written whole in the work folder, is nothing fetched.
    if (full.compare(0, kWorkFolder.size() + 1, Fold(kWorkFolder) + L"\\") == 0) continue;
    if (full.compare(0, kCache.size() + 1, Fold(kCache) + L"\\") != 0) {
      Violation("file fetched outside the cache folder", fuzzing::Ascii(committed));
    }
    const auto it = wholeBodies.find(full);
    const std::optional<std::string> bytes = endpoint.files.Bytes(committed);
    if (it == wholeBodies.end() || !bytes || it->second.count(*bytes) == 0) {
      Violation("a final name holding what no whole 200 answer sent", fuzzing::Ascii(committed));
    }
  }
  for (const auto& [path, bytes] : before) {
    if (endpoint.files.Bytes(path) != bytes) Violation("a file that was there was replaced");
  }
  return 0;
}
