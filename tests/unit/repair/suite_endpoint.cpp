// The installed suite on the fake endpoint.
#include "suite_endpoint.h"

#include <algorithm>

#include "frame/main_flow.h"
#include "suite/system_access.h"
#include "source/update_source.h"
#include "text/text_encoding.h"

namespace repair::testing {

// Builds the three-line report that RecordedMessages::Lines folds into one "[error N]" line when
// the number parses. For example, ErrorLines(L"5", L"Access is denied.") has "Number = 5" as its
// second line.
TextLines ErrorLines(const std::wstring& number, const std::wstring& description) {
  return {L"Script encountered an error, details:", L"Number = " + number,
          L"Description = " + description};
}

// Takes the first list by value, so an lvalue argument stays unchanged. For example,
// ErrorLines(...) + EmptyAnalysisLines() gives 3 + 6 = 9 lines.
TextLines operator+(TextLines first, const TextLines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::wstring FallbackCid() {
  // With kZavVersion "10.0.8", the part after the host reads "/tools/FPF_CID/10.0.8/ZAVZCFXP".
  // InstallSuite answers "/zavxp/tulov-ek.ide" below it.
  return L"http://" + FallbackCidHost() + L"/tools/FPF_CID/" + kZavVersion + L"/ZAVZCFXP";
}

std::string ConfigText(const std::vector<std::string>& lines) {
  std::string text;
  // Every line, the last one too, ends in CR LF: {"a", "b"} gives "a\r\nb\r\n", and an empty list
  // gives an empty text.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void InstallSuite(fake::FakeEndpoint& endpoint) {
  fake::FakeSystem& system = endpoint.system;
  // TEMP plus "\zorvan_temp" is kWorkFolder, and ProgramData is the root of the log, config and
  // quarantine folders added below.
  system.SetEnv(L"COMPUTERNAME", kComputer);
  system.SetEnv(L"PROCESSOR_ARCHITECTURE", L"x86");
  system.SetEnv(L"TEMP", L"C:\\Users\\admin\\AppData\\Local\\Temp");
  system.SetEnv(L"ProgramData", L"C:\\ProgramData");
  system.SetSpecialFolder(CSIDL_COMMON_APPDATA_ID, L"C:\\ProgramData");
  system.SetSpecialFolder(CSIDL_SYSTEM_ID, L"C:\\Windows\\system32");
  system.SetSpecialFolder(CSIDL_SYSTEMX86_ID, L"C:\\Windows\\SysWOW64");

  fake::FakeRegistry& registry = endpoint.registry;
  // All values go into the 32-bit view only. Data Path is kZauDataPath, whose config folder gets
  // telbo.cfg below, and Path is kInstallFolder, which gets the detection data.
  registry.SetString(RegistryView::k32, kZauKey, L"ProductVersion", L"5.3.0.118");
  registry.SetString(RegistryView::k32, kZauKey, L"Data Path", kZauDataPath);
  registry.SetString(RegistryView::k32, kZauKey, L"Installation Path",
                     L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate\\");
  registry.SetString(RegistryView::k32, kZavKey, L"Path", kInstallFolder);
  registry.SetString(RegistryView::k32, kZavKey, L"LogDir",
                     L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs");

  // The service starts out running; the two scripts set how it answers a stop request and a start
  // request.
  endpoint.services.AddService(L"ZAVService", ServiceState::kRunning);
  endpoint.services.ScriptStop(L"ZAVService", {0, 3000});
  endpoint.services.ScriptStart(L"ZAVService", {0, 3000});

  // The anti-virus entry carries kZavVersion as its VersionString, the same version that
  // FallbackCid puts into its path.
  endpoint.installer.AddProduct(L"{0E3B1F6A-2D4C-4B8E-A1F2-3C4D5E6F7A8B}",
                                {{L"InstalledProductName", L"Zorvan Remote Management System"},
                                 {L"VersionString", L"4.0.1"}});
  endpoint.installer.AddProduct(kZavProductCode, {{L"InstalledProductName", L"Zorvan Anti-Virus"},
                                                  {L"VersionString", kZavVersion}});

  fake::FakeFiles& files = endpoint.files;
  // The scanner's log folder, empty, and the system's old name for the common application data.
  files.AddFolder(L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs");
  files.AddLink(L"C:\\Documents and Settings\\All Users", L"S-1-5-18");
  files.AddFolder(kWorkFolder);
  // The work folder is also made the current folder, the folder against which the ".\" names of
  // EmptyAnalysisLines are relative.
  files.SetCurrentFolder(kWorkFolder);
  files.AddFile(kInstallFolder + L"\\qirm-ost.ide", "old detection data");
  files.AddFile(kQuarantineFile, "<Quarantine/>");
  // The primary ConnectionAddress is spelled out but equals kConfiguredCid, whose folder is added
  // right after it. The secondary http address gets no answer here.
  files.AddFile(kConfigFolder + L"\\telbo.cfg",
                ConfigText({"[PPI.WebConfig_Primary]", "ConnectionAddress=" +
                                                           std::string("\\\\server\\ZorvanUpdate"
                                                                       "\\CIDs\\S000\\ZAVZCFXP"),
                            "AllowLocalConfig=0", "[PPI.WebConfig_Secondary]",
                            "ConnectionAddress=http://backup/cid"}));
  files.AddFolder(kConfiguredCid);

  // The product files that the missing-file checks look for, all in place, and the tray monitor.
  for (const wchar_t* language : {L"de", L"en", L"es", L"fr", L"it", L"ja", L"zh_cn", L"zh_tw"}) {
    for (const wchar_t* library : {L"quillonres.dll", L"tamvires.dll", L"pordres.dll",
                                   L"kelbres.dll", L"lunmares.dll"})
      files.AddFile(kZauFolder + language + L"\\" + library, "res");
  }
  // Adds 16 program files, among them Mordane.dll (kZauProgram), Brastel.exe, and Quillon.exe,
  // which is also registered as a program below.
  for (const wchar_t* program :
       {L"Brastel.exe", L"Corrimet.exe", L"Dunvale.dll", L"Elmoreth.dll", L"fennick.dll",
        L"garrow.dll", L"hestrel.ppi", L"ivany.ppi", L"jastrel.dll", L"kelvane.ppi",
        L"lorrimet.dll", L"Mordane.dll", L"Nethrow.dll", L"Pelloran.dll", L"quenby.dll",
        L"Quillon.exe"})
    files.AddFile(kZauFolder + program, "program");
  // These three are kZavUpdater, kCommonUpdater and kRmsAgent, the files that the damage tests
  // remove.
  files.AddFile(kInstallFolder + L"\\Web Intelligence\\zwi_update_64.exe", "zwi");
  files.AddFile(L"C:\\ProgramData\\Zorvan\\Web Intelligence\\zwi_update_64.exe", "zwi");
  files.AddFile(kRmsFolder + L"DremloUpdateAgentNT.exe", "agent");
  endpoint.processes.AddProgram(kZauFolder + L"Quillon.exe", 0, 1000);
  endpoint.processes.AddProgram(L"C:\\Windows\\system32\\msiexec.exe", 0, 3);

  // Only this one file of the fallback location answers, with status 200 and body "ZORV";
  // FillWebCid answers the same path below kWebCid in the same way.
  endpoint.network.SetAnswer(FallbackCid() + L"/zavxp/tulov-ek.ide", {200, L"OK", "ZORV"});
}

const std::vector<std::wstring>& HelpLines() {
  // Built once on the first call and returned by reference, so every caller sees the same vector;
  // the two empty strings are blank lines of the help.
  static const std::vector<std::wstring> lines = {
      L"Available command line options:",
      L"",
      L"/halvern:true - Attempt to fix known issues",
      L"/restoreMovedFiles:false - Do not restore files that were moved",
      L"    during the false positive detection while fixing issues",
      L"/checkAffectedProducts:true - Also check which products were affected by the",
      L"    move/delete operations resulting from false positive detection",
      L"/restoreFromShadowCopies:true - While fixing issues, also restore deleted files",
      L"    that are still missing from the newest shadow copy that holds them",
      L"/updateNow:false - Do not trigger an update at the end of fixing issues",
      L"/clearQuarantine:false - Leave quarantine manager list while fixing issues",
      L"/clearQuarantine:true - Clear quarantine manager list even when halvern",
      L"    is not enabled",
      L"/cid:<path to cid> - The path to the CID from which Zorvan Orvalis",
      LR"(    is deployed. e.g. \\server\ZorvanUpdate\CIDs\S000\ZAVZCFXP\)",
      L"    or http://server/WebCid/CIDs/S000/ZAVZCFXP",
      L"/username:<username> Username used to access the Web CID",
      L"/password:<password> Password used to access the Web CID",
      L"/useZorvanCid:true - use Zorvan's special web store when configured CID is not available.",
      L"/verbose:true - Turns on verbose logging for the script",
      L"/logpath:<folder path> - Copies the logs generated by the script to the ",
      L"\t specified output location. e.g \\\\server\\LogOutput",
      L"/detect:true - Only tell whether this computer needs the fix (exit code 1) or not (0),",
      L"    changing nothing",
      L"/detailedExitCodes:true - End with 110 to 113 instead of 1 for known failures",
      L"/consoleLog:<file path> - Also write the console output to this file",
      L"/version - Display the version of this program",
      L"/help - Display help",
      L"",
      L"For more information see KB Article: 604173",
  };
  return lines;
}

int RepairTest::RunMain(const std::vector<std::wstring>& arguments) {
  // Runs Main on the endpoint that the constructor filled, through endpoint.platform(); the run
  // member is not passed in.
  return Main(endpoint.platform(), arguments);
}

std::vector<std::wstring> RepairTest::NewLines() {
  const std::vector<std::wstring>& all = Lines();
  // seen_ counts the lines already returned. The first call gives every line, a later call only
  // those written since, and an empty vector when there are none.
  std::vector<std::wstring> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

}  // namespace repair::testing

namespace repair::testing {

TextLines EmptyAnalysisLines() {
  // The prefix is the same as kSummaryFile's and contains kComputer, "PC01". The files numbered
  // 001 to 005 follow in that order, then the closing line.
  const std::wstring side = L".\\2012-9-9_21-5-3_#PC01#";
  return {L"Writing false positive detections list to " + side + L"_001-FalsePosAll.txt",
          L"Writing false positive moved list to " + side + L"_002-FalsePosMoved.txt",
          L"Writing false positive moved to restore list to " + side + L"_003-ToRestoreMoved.txt",
          L"Writing false positive deleted list to " + side + L"_004-FalsePosDeleted.txt",
          L"Writing false positive deleted to restore list to " + side +
              L"_005-ToRestoreDeleted.txt",
          L"No other files need to be moved back"};
}

// The bytes of a program file as the maker ships it: signed by the maker.
static std::string Signed(const char* content) { return fake::SignedBytes(content, L"Zorvan"); }

void AddScannerLogOfAMoveAndADeletion(fake::FakeEndpoint& endpoint, const std::wstring& moved,
                                      const std::wstring& movedTo, const std::wstring& deleted) {
  // The two bytes FF FE are the byte-order mark, written once before the lines; each line then
  // follows in UTF-16LE, ending in CR LF.
  std::string log = "\xFF\xFE";
  // Both detections come first, then the move and then the deletion, in that order in the file.
  for (const std::wstring& line :
       {L"Virus 'Vyx/Agent.A' has been detected in \"" + moved + L"\".",
        L"Virus 'Vyx/Agent.A' has been detected in \"" + deleted + L"\".",
        L"Infected file \"" + moved + L"\" has been moved to \"" + movedTo + L"\".",
        L"Infected file \"" + deleted + L"\" has been deleted."}) {
    log += EncodeUtf16Le(line + L"\r\n");
  }
  endpoint.files.AddFile(L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs\\ZAV_scan_en.log", log);
}

void AddShadowCopyOfDriveC(fake::FakeEndpoint& endpoint, const std::wstring& pathBelowRoot,
                           const std::string& bytes) {
  // A single copy with a fixed id, creation time, device and volume name. AddVolume ties "C:\" to
  // that same volume name, so the copy belongs to drive C.
  const ShadowCopy copy{L"{5C0}", L"20120901090000.000000+000",
                        L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1",
                        L"\\\\?\\Volume{c0c0c0c0-0000-0000-0000-000000000001}\\"};
  endpoint.shadowCopies.AddVolume(L"C:\\", copy.volumeName);
  endpoint.shadowCopies.AddShadowCopy(copy);
  endpoint.shadowCopies.AddSnapshotFile(copy, pathBelowRoot, bytes);
}

void FillFolderCid(fake::FakeEndpoint& e) {
  // Each product folder mirrors the endpoint's paths below "program files". Each file holds
  // distinct signed bytes ("cid ..."), so a test can tell which copy ended up on the endpoint.
  const std::wstring zau = kConfiguredCid + L"\\zau";
  e.files.AddFile(zau + L"\\Zorvan AutoUpdate.msi", Signed("msi"));
  e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\Mordane.dll", Signed("cid Mordane"));
  e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\Brastel.exe", Signed("cid Brastel"));
  e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\ja\\kelbres.dll", Signed("cid kelbres"));
  e.files.AddFile(kConfiguredCid +
                      L"\\zavxp\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\"
                      L"zwi_update_64.exe",
                  Signed("cid zwi"));
  e.files.AddFile(kConfiguredCid +
                      L"\\rms\\program files\\Zorvan\\Remote Management System\\"
                      L"DremloUpdateAgentNT.exe",
                  Signed("cid agent"));
}

void FillWebCid(fake::FakeEndpoint& e) {
  e.network.SetAnswer(kWebCid + L"/zavxp/tulov-ek.ide", {200, L"OK", "ZORV"});
  // Each entry is a quoted path relative to the folder, followed by two fields. The last line has
  // no such form, so reading the manifest always meets one line that is not an entry.
  const std::string manifest =
      "\".\\Zorvan AutoUpdate.msi\" 3 ab12\r\n"
      "\".\\program files\\Zorvan\\AutoUpdate\\Mordane.dll\" 11 CD34\r\n"
      "\".\\program files\\Zorvan\\AutoUpdate\\Brastel.exe\" 11 EF56\r\n"
      "not an entry\r\n";
  // Files of the auto-update folder answer only with the credentials fixer/pw. Their URLs turn the
  // manifest's backslashes into slashes and its spaces into %20.
  auto served = [&](const std::wstring& path, const std::string& body) {
    e.network.SetAnswerWithCredentials(kWebCid + L"/zau" + path, L"fixer", L"pw",
                                       {200, L"OK", body});
  };
  served(L"/manifest.dat", manifest);
  served(L"/Zorvan%20AutoUpdate.msi", Signed("msi"));
  served(L"/program%20files/Zorvan/AutoUpdate/Mordane.dll", Signed("web Mordane"));
  served(L"/program%20files/Zorvan/AutoUpdate/Brastel.exe", Signed("web Brastel"));
  // The anti-virus and remote-management folders each get a one-entry manifest and the file
  // itself, both answered without credentials.
  const auto folder = [&](const std::wstring& product, const std::string& entry,
                          const std::wstring& path, const std::string& body) {
    e.network.SetAnswer(kWebCid + L"/" + product + L"/manifest.dat",
                        {200, L"OK", "\".\\" + entry + "\" 3 ab12\r\n"});
    e.network.SetAnswer(kWebCid + L"/" + product + path, {200, L"OK", body});
  };
  folder(L"zavxp", "program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zwi_update_64.exe",
         L"/program%20files/Zorvan/Zorvan%20Anti-Virus/Web%20Intelligence/zwi_update_64.exe",
         Signed("web zwi"));
  folder(L"rms", "program files\\Zorvan\\Remote Management System\\DremloUpdateAgentNT.exe",
         L"/program%20files/Zorvan/Remote%20Management%20System/DremloUpdateAgentNT.exe",
         Signed("web agent"));
}

std::wstring SummaryWith(const std::vector<std::pair<std::string, std::wstring>>& changes) {
  // The defaults, in the order the line prints them; changes replace values but never reorder
  // keys.
  std::vector<std::pair<std::string, std::wstring>> fields = {
      {"result", L"0"},           {"mode", L"repair"},
      {"warning", L"false"},      {"failedStep", L"none"},
      {"serviceAtStart", L"running"}, {"serviceAtEnd", L"running"},
      {"falsePositives", L"0"},   {"movedRestored", L"0"},
      {"movedFailed", L"0"},      {"deletedStillMissing", L"0"},
      {"missingFiles", L"0"},     {"zauRestored", L"0"},
      {"zauFailed", L"0"},        {"zavRestored", L"0"},
      {"zavFailed", L"0"},        {"rmsRestored", L"0"},
      {"rmsFailed", L"0"},        {"installerRepair", L"notNeeded"},
      {"msiexecCode", L"none"},   {"rebootNeeded", L"false"},
      {"updateTriggered", L"false"}, {"trayMonitor", L"skipped"},
      {"affectedProducts", L"0"}, {"updateLocation", L"folder"},
      {"needsRepair", L"none"},   {"durationMs", L"0"},
      {"version", L"6.1"}};
  for (const auto& change : changes) {
    const std::string& key = change.first;
    // Each change looks its key up among the defaults; a later change to the same key overwrites
    // an earlier one.
    auto at = std::find_if(fields.begin(), fields.end(),
                           [&key](const auto& field) { return field.first == key; });
    // EXPECT_NE fails the test without stopping it, so an unknown key is reported and then
    // skipped.
    EXPECT_NE(at, fields.end()) << "no key " << key;
    if (at != fields.end()) at->second = change.second;
  }
  std::wstring line = L"Summary:";
  for (const auto& [key, value] : fields) {
    // Keys are widened char by char, which holds for their ASCII names. For example,
    // SummaryWith({{"result", L"1"}}) gives "Summary: result=1 mode=repair ... version=6.1".
    line += L" " + std::wstring(key.begin(), key.end()) + L"=" + value;
  }
  return line;
}

}  // namespace repair::testing
