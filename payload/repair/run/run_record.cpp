// The run record's summary line and JSON run summary.
#include "run/run_record.h"

#include "text/text_encoding.h"

namespace repair {
namespace {

// A computer name is at most 15 characters on Windows; the environment could hold more, and
// the summary's fixed fields must always fit.
constexpr std::size_t kComputerMaxChars = 63;

// Widens each char to one wchar_t unchanged, which keeps the text only when it is ASCII, as the
// key names and the fixed names from StepName and the others passed here are.
std::wstring Wide(const char* text) {
  std::wstring out;
  for (; *text != '\0'; ++text) out += static_cast<wchar_t>(*text);
  return out;
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// How many leading entries of each already encoded list Render writes out; entries past these are
// still counted in the list's "count" but not listed.
struct Lists {
  std::size_t missing;   // entries of missingFiles kept
  std::size_t affected;  // entries of affectedProducts kept
};

// "count" is always the full list size, whatever is kept. For example, 5 entries with kept 3 give
// {"count":5,"list":[e0,e1,e2],"truncated":true}, and kept 5 gives "truncated":false. kept must
// not exceed encoded.size().
std::string CutList(const std::vector<std::string>& encoded, std::size_t kept) {
  std::string out = "{\"count\":" + std::to_string(encoded.size()) + ",\"list\":[";
  for (std::size_t i = 0; i < kept; ++i) {
    if (i) out += ',';
    out += encoded[i];
  }
  out += "],\"truncated\":";
  out += Bool(kept < encoded.size());
  out += '}';
  return out;
}

// A product the run never set out to restore adds nothing, so its key is absent. `first` puts a
// comma only between written entries: with ZAU unchecked and ZAV and RMS checked, the object is
// {"ZAV":{...},"RMS":{...}} with no leading comma.
std::string ProductCounts(const char* key, const ProductFileCounts& counts, bool& first) {
  if (!counts.checked) return {};
  std::string out = first ? "" : ",";
  first = false;
  out += '"';
  out += key;
  out += "\":{\"restored\":" + std::to_string(counts.restored) +
         ",\"failed\":" + std::to_string(counts.failed) + '}';
  return out;
}

// Builds the whole object in a fixed key order from the record and the pre-encoded lists. Only the
// two `kept` counts change its length, so SummaryJson can measure it once with none kept and work
// out the length of the other choices.
std::string Render(const RunRecord& r, const std::vector<std::string>& missing,
                   const std::vector<std::string>& affected, Lists kept) {
  // The cut counts UTF-16 units before UTF-8 encoding, which keeps this field within a fixed bound
  // whatever the environment holds.
  std::wstring computer = r.computer.substr(0, kComputerMaxChars);
  std::string out = "{\"schemaVersion\":1,\"toolVersion\":" + JsonString(r.toolVersion) +
                    ",\"computer\":" + JsonString(computer) +
                    ",\"startedUtc\":" + JsonString(r.startedUtc) +
                    ",\"durationMs\":" + std::to_string(r.durationMs) + ",\"mode\":\"" +
                    (r.detect ? "detect" : "repair") + "\",\"result\":" +
                    std::to_string(r.result) + ",\"warning\":" + Bool(r.warning) +
                    ",\"failedStep\":";
  // kNone is written as JSON null; any other step is written as its quoted name.
  out += r.failedStep == RunStep::kNone ? std::string("null")
                                        : std::string("\"") + StepName(r.failedStep) + '"';
  out += std::string(",\"service\":{\"atStart\":\"") + ServiceName(r.serviceAtStart) +
         "\",\"atEnd\":\"" + ServiceName(r.serviceAtEnd) + "\"}";
  out += ",\"falsePositives\":" + std::to_string(r.falsePositives);
  out += ",\"moved\":{\"restored\":" + std::to_string(r.movedRestored) +
         ",\"failed\":" + std::to_string(r.movedFailed) + '}';
  out += ",\"deleted\":{\"stillMissing\":" + std::to_string(r.deletedStillMissing) + '}';
  out += ",\"missingFiles\":" + CutList(missing, kept.missing);
  bool first = true;
  out += ",\"productFiles\":{";
  out += ProductCounts("ZAU", r.zau, first);
  out += ProductCounts("ZAV", r.zav, first);
  out += ProductCounts("RMS", r.rms, first);
  out += '}';
  // An absent msiexec code is written as null rather than a number.
  out += std::string(",\"installerRepair\":{\"outcome\":\"") +
         InstallerOutcomeName(r.installerRepair) + "\",\"msiexecCode\":" +
         (r.msiexecCode ? std::to_string(*r.msiexecCode) : std::string("null")) + '}';
  out += std::string(",\"rebootNeeded\":") + Bool(r.rebootNeeded);
  out += std::string(",\"updateTriggered\":") + Bool(r.updateTriggered);
  out += std::string(",\"trayMonitor\":\"") + TrayOutcomeName(r.trayMonitor) + '"';
  out += ",\"affectedProducts\":" + CutList(affected, kept.affected);
  out += std::string(",\"updateLocation\":\"") + LocationKindName(r.updateLocation) + '"';
  out += ",\"needsRepair\":";
  // An absent needsRepair gives null; a present one gives true or false.
  out += r.needsRepair ? Bool(*r.needsRepair) : "null";
  // The key is written only when the record holds shadow-copy counts, so the object has no
  // "shadowCopies" key otherwise.
  if (r.shadowCopies) {
    out += ",\"shadowCopies\":{\"restored\":" + std::to_string(r.shadowCopies->restored) +
           ",\"stillMissing\":" + std::to_string(r.shadowCopies->stillMissing) + '}';
  }
  // The CR LF is part of the returned string, so it counts toward kSummaryMaxBytes.
  out += "}\r\n";
  return out;
}

}  // namespace

// With a warning in the quarantine step and then a step that ends the run in productFiles,
// productFiles is kept. If productFiles only warned, quarantine stays.
void NoteFailedStep(RunRecord& record, bool endsRun) {
  if (record.failedStep == RunStep::kNone || endsRun) record.failedStep = record.currentStep;
}

// Picks the counters of the product being restored. With `restoring` at kNone, nothing is counted.
void CountProductFile(RunRecord& record, bool restored) {
  ProductFileCounts* counts = record.restoring == ProductKey::kZau   ? &record.zau
                              : record.restoring == ProductKey::kZav ? &record.zav
                              : record.restoring == ProductKey::kRms ? &record.rms
                                                                     : nullptr;
  if (!counts) return;
  ++(restored ? counts->restored : counts->failed);
}

// A successful run returns 0 whatever flags are set. Otherwise the first matching cause wins, so a
// run with both serviceControlFailed and rebootNeeded ends with 113. With no cause matched, the
// result passes through unchanged.
int DetailedExitCode(const RunRecord& record, int result) {
  if (result == 0) return 0;
  if (record.serviceControlFailed) return EXIT_SERVICE_CONTROL_FAILED;
  if (record.installationInProgress) return EXIT_INSTALLATION_IN_PROGRESS;
  // Any file still missing, or any failed copy of any product, counts here.
  if (!record.missingFiles.empty() || record.zau.failed + record.zav.failed + record.rms.failed > 0)
    return EXIT_FILES_STILL_MISSING;
  if (record.rebootNeeded) return EXIT_REBOOT_NEEDED;
  return result;
}

// The returns after each switch cover values outside the listed enumerators.
const char* StepName(RunStep step) {
  switch (step) {
    case RunStep::kNone: return "none";
    case RunStep::kOptions: return "options";
    case RunStep::kService: return "service";
    case RunStep::kQuarantine: return "quarantine";
    case RunStep::kDetectionData: return "detectionData";
    case RunStep::kScannerLogs: return "scannerLogs";
    case RunStep::kProductFiles: return "productFiles";
    case RunStep::kInstallerRepair: return "installerRepair";
    case RunStep::kUpdateTrigger: return "updateTrigger";
    case RunStep::kLogCopy: return "logCopy";
  }
  return "none";
}

const char* ServiceName(ServiceSummary state) {
  switch (state) {
    case ServiceSummary::kRunning: return "running";
    case ServiceSummary::kStopped: return "stopped";
    case ServiceSummary::kPaused: return "paused";
    case ServiceSummary::kMissing: return "missing";
    case ServiceSummary::kUnknown: return "unknown";
  }
  return "unknown";
}

const char* InstallerOutcomeName(InstallerOutcome outcome) {
  switch (outcome) {
    case InstallerOutcome::kNotNeeded: return "notNeeded";
    case InstallerOutcome::kRepaired: return "repaired";
    case InstallerOutcome::kFailed: return "failed";
    case InstallerOutcome::kSkipped: return "skipped";
  }
  return "notNeeded";
}

const char* TrayOutcomeName(TrayOutcome outcome) {
  switch (outcome) {
    case TrayOutcome::kStarted: return "started";
    case TrayOutcome::kNotStarted: return "notStarted";
    case TrayOutcome::kNotNeeded: return "notNeeded";
    case TrayOutcome::kSkipped: return "skipped";
    case TrayOutcome::kNoConsoleUser: return "noConsoleUser";
  }
  return "skipped";
}

const char* LocationKindName(LocationKind kind) {
  switch (kind) {
    case LocationKind::kFolder: return "folder";
    case LocationKind::kWeb: return "web";
    case LocationKind::kFallback: return "fallback";
    case LocationKind::kNone: return "none";
  }
  return "none";
}

// Each pair is appended with a leading space as " key=value", in a fixed order. Only counts, names
// and numbers go in, and the version is cut to 32 characters, which keeps the line length bounded.
std::wstring SummaryLine(const RunRecord& r) {
  auto pair = [](const char* key, const std::wstring& value) {
    return L" " + Wide(key) + L"=" + value;
  };
  auto count = [&](const char* key, std::size_t value) {
    return pair(key, std::to_wstring(value));
  };
  auto flag = [&](const char* key, bool value) { return pair(key, Wide(Bool(value))); };
  std::wstring line = L"Summary:";
  line += pair("result", std::to_wstring(r.result));
  line += pair("mode", r.detect ? L"detect" : L"repair");
  line += flag("warning", r.warning);
  line += pair("failedStep", Wide(StepName(r.failedStep)));
  line += pair("serviceAtStart", Wide(ServiceName(r.serviceAtStart)));
  line += pair("serviceAtEnd", Wide(ServiceName(r.serviceAtEnd)));
  line += count("falsePositives", r.falsePositives);
  line += count("movedRestored", r.movedRestored);
  line += count("movedFailed", r.movedFailed);
  line += count("deletedStillMissing", r.deletedStillMissing);
  line += count("missingFiles", r.missingFiles.size());
  line += count("zauRestored", r.zau.restored);
  line += count("zauFailed", r.zau.failed);
  line += count("zavRestored", r.zav.restored);
  line += count("zavFailed", r.zav.failed);
  line += count("rmsRestored", r.rms.restored);
  line += count("rmsFailed", r.rms.failed);
  line += pair("installerRepair", Wide(InstallerOutcomeName(r.installerRepair)));
  // An absent msiexec code and an absent needsRepair are both written as "none".
  line += pair("msiexecCode", r.msiexecCode ? std::to_wstring(*r.msiexecCode) : L"none");
  line += flag("rebootNeeded", r.rebootNeeded);
  line += flag("updateTriggered", r.updateTriggered);
  line += pair("trayMonitor", Wide(TrayOutcomeName(r.trayMonitor)));
  line += count("affectedProducts", r.affectedProducts.size());
  line += pair("updateLocation", Wide(LocationKindName(r.updateLocation)));
  line += pair("needsRepair", r.needsRepair ? Wide(Bool(*r.needsRepair)) : L"none");
  line += pair("durationMs", std::to_wstring(r.durationMs));
  line += pair("version", r.toolVersion.substr(0, 32));
  return line;
}

std::string JsonString(const std::wstring& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char byte : EncodeUtf8(text)) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Each path and name is encoded once up front. How much each list can keep is then worked out from
// the byte counts, and Render runs only twice.
std::string SummaryJson(const RunRecord& record) {
  std::vector<std::string> missing, affected;
  missing.reserve(record.missingFiles.size());
  for (const std::wstring& path : record.missingFiles) missing.push_back(JsonString(path));
  for (const std::wstring& name : record.affectedProducts) affected.push_back(JsonString(name));

  // prefix[k]: the bytes of a list's first k entries with their commas.
  auto prefixSums = [](const std::vector<std::string>& encoded) {
    // For entries of 10 and 20 bytes, prefix is {0, 10, 31}: the second entry adds its own 20
    // bytes plus one comma.
    std::vector<std::size_t> prefix(encoded.size() + 1, 0);
    for (std::size_t i = 0; i < encoded.size(); ++i)
      prefix[i + 1] = prefix[i] + encoded[i].size() + (i ? 1 : 0);
    return prefix;
  };
  const std::vector<std::size_t> missingBytes = prefixSums(missing);
  const std::vector<std::size_t> affectedBytes = prefixSums(affected);
  // The line with no entries kept, where a non-empty list says "truncated":true; a list kept
  // whole says false instead, one byte more.
  const std::size_t bare = Render(record, missing, affected, {0, 0}).size();
  // Example: bare 4000, two missing files of 60 and 50 bytes, no affected products. Keeping both
  // gives 4000 + 111 + 1 (false instead of true) = 4112, which is over 4096. Keeping one gives
  // 4060, so the loop stops there.
  auto size = [&](std::size_t m, std::size_t a) {
    return bare + missingBytes[m] + affectedBytes[a] +
           (!missing.empty() && m == missing.size() ? 1 : 0) +
           (!affected.empty() && a == affected.size() ? 1 : 0);
  };
  // Entries are dropped from the end of the missing files, then of the affected products, one
  // at a time until the line fits.
  Lists kept{missing.size(), affected.size()};
  while (kept.missing > 0 && size(kept.missing, kept.affected) > kSummaryMaxBytes) --kept.missing;
  while (kept.affected > 0 && size(kept.missing, kept.affected) > kSummaryMaxBytes) --kept.affected;
  // Each loop stops at zero entries, so if the fixed fields alone are over the limit, the line is
  // rendered with both lists empty.
  return Render(record, missing, affected, kept);
}

}  // namespace repair
