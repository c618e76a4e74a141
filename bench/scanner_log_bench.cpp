// Scanner-log analysis against ripgrep on the same files, in one run.
//
// Generates UTF-16LE scanner logs in the ten message languages (one line in 50 a "Vyx/"
// detection, with moves and deletions of detected and of other files), then times
//   - the repair program's analysis (its three passes, as the program runs them), in a child
//     process of this program, whose peak memory is read from the kernel's accounting, and
//   - rg doing the same three passes: each pattern table as one alternation, counting matches,
//     once with one thread (as the analysis) and once with its default threads;
// and prints the times and their ratio. Sizes in MiB: --size N (default 64; the 1 GiB figure is
// --size 1024), and --memory-size N (default 10) for the second memory figure.
//
//   zorvan_scanner_bench [--size N] [--memory-size N] [--dir PATH]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fake_endpoint.h"
#include "findings/log_patterns.h"
#include "findings/scanner_logs.h"
#include "run/run_context.h"
#include "text/text_encoding.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace repair::findings;

namespace {

// ---------------------------------------------------------------------------------------------
// The logs.

struct Language {
  const char* name;
  // Pieces around the path (p), the moved-to path (q) and the detection name (f).
  std::wstring detected[3];  // before f, between f and p, after p
  std::wstring moved[3];     // before p, between p and q, after q; empty: no move message
  std::wstring deleted[2];   // before p, after p
  std::wstring scanned[2];   // an ordinary line: before p, after p
  std::wstring other;        // an ordinary line without a path
};

const Language kLanguages[] = {
    {"en", {L"Virus '", L"' has been detected in \"", L"\"."},
     {L"Infected file \"", L"\" has been moved to \"", L"\"."},
     {L"Infected file \"", L"\" has been deleted."},
     {L"File \"", L"\" scanned: no threat found."}, L"Scheduled scan started by the system."},
    {"de", {L"Virus '", L"' wurde in \"", L"\" erkannt."},
     {L"Die infizierte Datei \"", L"\"' wurde verschoben nach \"", L"\"."},
     {L"Die infizierte Datei \"", L"\" gelöscht."},
     {L"Datei \"", L"\" geprüft: keine Bedrohung gefunden."}, L"Geplante Prüfung wurde gestartet."},
    {"de2", {L"Virus '", L"' wurde erkannt in \"", L"\""},
     {L"Die infizierte Datei \"", L"\"' wurde verschoben nach \"", L"\"."},
     {L"Die infizierte Datei \"", L"\" gelöscht."},
     {L"Datei \"", L"\" geprüft: keine Bedrohung gefunden."}, L"Prüfung beendet."},
    {"fr", {L"Le virus '", L"' a été détectée dans '", L"'."},
     {L"Le fichier infecté \"", L"\" a été déplacé dans \"", L"\"."},
     {L"Le fichier infecté \"", L"\" a été supprimé."},
     {L"Fichier \"", L"\" analysé : aucune menace détectée."}, L"Analyse planifiée démarrée."},
    {"it", {L"Rilevato ", L" in '", L"'"},
     {L"Il file infetto \"", L"\" è stato spostato in \"", L"\"."},
     {L"Il file infetto '", L"' è stato cancellato."},
     {L"File \"", L"\" analizzato: nessuna minaccia rilevata."}, L"Scansione pianificata avviata."},
    {"it2", {L"Virus ", L" rilevato in '", L"'. Disinfezione non disponibile."},
     {L"Il file infetto \"", L"\" è stato spostato in \"", L"\"."},
     {L"Il file infetto '", L"' è stato cancellato."},
     {L"File \"", L"\" analizzato: nessuna minaccia rilevata."}, L"Scansione completata."},
    {"es", {L"El virus ", L" ha sido detectado en '", L"'."},
     {L"Se ha movido el archivo infectado \"", L"\" a \"", L"\"."},
     {L"Se ha borrado el archivo infectado \"", L"\"."},
     {L"Archivo \"", L"\" analizado: no se encontraron amenazas."}, L"Análisis programado iniciado."},
    {"zh-CN", {L"病毒 ", L" 在 \"", L"\" 中检测到 "},
     {L"感染病毒的文件 \"", L"\" 已经移至 \"", L"\"。"},
     {L"感染病毒的文件\"", L"\"已删除。"},
     {L"已扫描文件 \"", L"\"：未发现威胁。"}, L"计划扫描已启动。"},
    {"zh-TW", {L"病毒 ", L" 在 '", L"' 偵測到 "},
     {L"感染病毒的檔案 \"", L"\" 已被移至 \"", L"\"。"},
     {L"感染病毒的檔案 \"", L"\" 已經刪除。"},
     {L"已掃描檔案 \"", L"\"：未發現威脅。"}, L"排程掃描已啟動。"},
    {"ja", {L"ウイルス ", L" が \"", L"\" で検出されました。"},
     {L"感染ファイル \"", L"\" は、\"", L"\" に移動されました。"},
     {L"感染ファイル \"", L"\" は、削除されました。"},
     {L"ファイル \"", L"\" をスキャンしました：脅威は見つかりませんでした。"}, L"スケジュールスキャンを開始しました。"},
};

class LogWriter {
 public:
  LogWriter(const fs::path& path, const Language& language, unsigned seed)
      : out_(path, std::ios::binary), language_(language), random_(seed) {
    out_.write("\xFF\xFE", 2);
    written_ = 2;
  }

  std::uint64_t Written() const { return written_; }
  static void ResetPool() { Handled().assign(kPool, false); }

  // One line of the log: 1 in 50 a "Vyx/" detection of one of the endpoint's files (a fixed
  // pool: repeated scans find the same files), the first detection of a file followed soon by its
  // move or deletion; now and then another family's detection, move or deletion; else ordinary
  // lines.
  void Line() {
    const Language& l = language_;
    std::wstring line = Stamp();
    const unsigned roll = random_() % 1000;
    if (!pending_.empty() && roll < 20) {
      const std::wstring path = pending_.back();
      pending_.pop_back();
      line += random_() % 2 == 0 ? Moved(path) : l.deleted[0] + path + l.deleted[1];
    } else if (roll < 40) {
      const unsigned file = random_() % kPool;
      const std::wstring path = PoolPath(file);
      line += l.detected[0] + L"Vyx/Agent." + std::to_wstring(file % 90) + l.detected[1] + path +
              l.detected[2];
      if (!Handled()[file]) {
        Handled()[file] = true;
        pending_.push_back(path);
      }
    } else if (roll < 44) {
      line += l.detected[0] + L"Win32/Adware.Gen" + l.detected[1] + Path() + l.detected[2];
    } else if (roll < 52) {
      line += l.deleted[0] + Path() + l.deleted[1];
    } else if (roll < 60) {
      line += Moved(Path());
    } else if (roll < 110) {
      line += l.other;
    } else {
      line += l.scanned[0] + Path() + l.scanned[1];
    }
    const std::string bytes = repair::EncodeUtf16Le(line + L"\r\n");
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written_ += bytes.size();
  }

 private:
  std::wstring Stamp() {
    const unsigned s = seconds_++;
    return L"2012-09-09 " + std::to_wstring(10 + s / 3600 % 14) + L":" + std::to_wstring(s / 60 % 60) + L":" +
           std::to_wstring(s % 60) + L"  ";
  }
  static constexpr unsigned kPool = 3000;
  // Which pool files were moved or deleted already, across all logs: a file goes only once.
  static std::vector<bool>& Handled() {
    static std::vector<bool> handled(kPool);
    return handled;
  }
  std::wstring Moved(const std::wstring& path) {
    const Language& l = language_;
    return l.moved[0] + path + l.moved[1] + L"C:\\ProgramData\\Zorvan\\Quarantine\\" +
           std::to_wstring(random_()) + L".q" + l.moved[2];
  }
  std::wstring PoolPath(unsigned file) {
    std::mt19937 pick(file);
    std::swap(pick, random_);
    std::wstring path = Path();
    std::swap(pick, random_);
    return path;
  }
  std::wstring Path() {
    static const wchar_t* roots[] = {L"C:\\Program Files\\", L"C:\\Program Files (x86)\\",
                                     L"C:\\ProgramData\\", L"C:\\Windows\\System32\\",
                                     L"C:\\Users\\Público\\AppData\\Local\\", L"D:\\共享\\"};
    static const wchar_t* names[] = {L"Vendor", L"Tools", L"Suite", L"Runtime", L"Fabrikam", L"Contoso"};
    return std::wstring(roots[random_() % 6]) + names[random_() % 6] + std::to_wstring(random_() % 40) +
           L"\\bin\\module" + std::to_wstring(random_() % 500) + (random_() % 3 ? L".dll" : L".exe");
  }

  std::ofstream out_;
  const Language& language_;
  std::mt19937 random_;
  std::vector<std::wstring> pending_;
  unsigned seconds_ = 0;
  std::uint64_t written_ = 0;
};

void Generate(const fs::path& dir, std::uint64_t totalBytes) {
  LogWriter::ResetPool();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::uint64_t perLog = totalBytes / std::size(kLanguages);
  unsigned seed = 1;
  for (const Language& language : kLanguages) {
    LogWriter writer(dir / (std::string("ZAV-") + language.name + ".log"), language, seed++);
    while (writer.Written() < perLog) writer.Line();
  }
}

// ---------------------------------------------------------------------------------------------
// The analysis, as a child process.

// The analysis runs on the fake endpoint, except that the logs are read from this host's disk,
// piece by piece, as the program reads them; the side files are kept in memory (they are small),
// the console lines are dropped with verbose output off, and no detected file exists.
class DiskLog final : public repair::ReadableFile {
 public:
  explicit DiskLog(FILE* file) : file_(file) {}
  ~DiskLog() override { std::fclose(file_); }
  repair::Result<std::string> Read(std::size_t maxBytes) override {
    std::string piece(maxBytes, '\0');
    piece.resize(std::fread(piece.data(), 1, maxBytes, file_));
    return repair::Result<std::string>::Of(std::move(piece));
  }

 private:
  FILE* file_;
};

// The logs are the administrators' own (one name, no link), as the scanner service writes them:
// the analysis reads them through OpenAndInspect, and reads only such logs.
class DiskLogs final : public repair::fake::FakeFiles {
 public:
  using FakeFiles::FakeFiles;
  repair::Result<std::unique_ptr<repair::ReadableFile>> OpenForReading(
      const std::wstring& path) override {
    using R = repair::Result<std::unique_ptr<repair::ReadableFile>>;
    FILE* file = Open(path);
    if (!file) return R::Fail(2, L"The system cannot find the file specified.");
    return R::Of(std::make_unique<DiskLog>(file));
  }
  repair::Result<repair::InspectedFile> OpenAndInspect(const std::wstring& path) override {
    using R = repair::Result<repair::InspectedFile>;
    FILE* file = Open(path);
    if (!file) return R::Fail(2, L"The system cannot find the file specified.");
    repair::InspectedFile inspected;
    inspected.file = std::make_unique<DiskLog>(file);
    inspected.facts = repair::FileFacts{L"S-1-5-32-544", 1, false};
    return R::Of(std::move(inspected));
  }

 private:
  static FILE* Open(const std::wstring& path) {
    std::string narrow;
    for (wchar_t ch : path) narrow += ch == L'\\' ? '/' : static_cast<char>(ch);
    return std::fopen(narrow.c_str(), "rb");
  }
};

int Analyse(const fs::path& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().wstring());
  }
  std::wstring folder;
  for (char ch : dir.string()) folder += static_cast<wchar_t>(ch);
  repair::fake::FakeEndpoint e;
  DiskLogs logs(e.faults);
  logs.AddFolder(L"C:\\");
  logs.AddFolder(ALL_USERS_PATH);
  e.system.SetEnv(L"ProgramData", L"C:\\ProgramData");
  repair::Platform platform{e.registry,  e.services, e.installer, e.updateClient,
                            logs,        e.network,  e.processes, e.system,
                            e.shadowCopies};
  repair::RunContext run(platform);
  const AnalysisSideFiles sideFiles{L"1", L"2", L"3", L"4", L"5"};
  const Findings findings = AnalyseScannerLogs(run, folder, names, sideFiles);
  std::size_t sideFileLines = 0;
  for (const std::wstring& path : {sideFiles.falsePosAll, sideFiles.falsePosMoved,
                                   sideFiles.toRestoreMoved, sideFiles.falsePosDeleted,
                                   sideFiles.toRestoreDeleted}) {
    const std::wstring text = repair::DecodeUtf16Le(logs.Bytes(path).value_or(""));
    for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos;
         at = text.find(L"\r\n", at + 2)) {
      ++sideFileLines;
    }
  }
  std::printf("analysis: %zu detected paths, %zu to restore, %zu missing, %zu side-file lines\n",
              findings.falsePositives.InOrder().size(), findings.restoreList.size(),
              findings.missingFiles.size(), sideFileLines);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Timing child processes.

struct ChildRun {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

ChildRun RunChild(const std::vector<std::string>& args, const char* outputPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputPath != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.status = status;
  return run;
}

std::string Utf8(std::wstring_view text) {
  std::string out;
  for (wchar_t ch : text) {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Alternation(const std::vector<std::wstring_view>& texts) {
  std::string out;
  for (std::wstring_view text : texts) out += (out.empty() ? "" : "|") + Utf8(text);
  return out;
}

// rg's three passes; the seconds of all three and the most memory one of them used.
ChildRun RunRipgrep(const fs::path& dir, const char* threads, const fs::path& countsOut) {
  ChildRun total;
  int pass = 0;
  for (const auto* table : {&kDetectionPatternTexts, &kMovePatternTexts, &kDeletionPatternTexts}) {
    const std::string out = countsOut.string() + "." + std::to_string(pass++);
    const ChildRun run = RunChild({"rg", "--count-matches", "--threads", threads, "-e", Alternation(*table),
                                   dir.string()},
                                  out.c_str());
    total.seconds += run.seconds;
    total.maxRssKiB = std::max(total.maxRssKiB, run.maxRssKiB);
    total.status = run.status;
  }
  return total;
}

long MatchesCounted(const fs::path& countsOut, int pass) {
  std::ifstream in(countsOut.string() + "." + std::to_string(pass));
  long sum = 0;
  std::string line;
  while (std::getline(in, line)) sum += std::atol(line.substr(line.rfind(':') + 1).c_str());
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMiB = 64, memoryMiB = 10;
  fs::path dir = fs::temp_directory_path() / "zorvan-scanner-bench";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--analyse" && i + 1 < argc) return Analyse(argv[++i]);
    if (a == "--size" && i + 1 < argc) sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--memory-size" && i + 1 < argc) memoryMiB = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--size MiB] [--memory-size MiB] [--dir PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // Peak memory of the analysis for the small size.
  const fs::path small = dir / "small";
  Generate(small, memoryMiB << 20);
  const ChildRun smallRun = RunChild({self, "--analyse", small.string()}, nullptr);

  const fs::path large = dir / "large";
  Generate(large, sizeMiB << 20);
  std::printf("logs: %llu MiB in %zu files (UTF-16LE), %s\n", static_cast<unsigned long long>(sizeMiB),
              std::size(kLanguages), large.string().c_str());
  std::fflush(stdout);
  const ChildRun analysis = RunChild({self, "--analyse", large.string()}, nullptr);
  const fs::path counts = dir / "rg-counts";
  const ChildRun rgOne = RunRipgrep(large, "1", counts);
  const ChildRun rgAll = RunRipgrep(large, "0", counts);
  if (analysis.status != 0 || rgOne.status != 0) {
    std::fprintf(stderr, "a run failed (analysis %d, rg %d)\n", analysis.status, rgOne.status);
    return 1;
  }
  std::printf("rg matches: %ld detections, %ld moves, %ld deletions\n", MatchesCounted(counts, 0),
              MatchesCounted(counts, 1), MatchesCounted(counts, 2));
  std::printf("analysis (3 passes):          %8.3f s\n", analysis.seconds);
  std::printf("rg --threads 1 (3 passes):    %8.3f s   ratio analysis/rg = %.2f\n", rgOne.seconds,
              analysis.seconds / rgOne.seconds);
  std::printf("rg default threads (3 passes): %6.3f s   ratio analysis/rg = %.2f\n", rgAll.seconds,
              analysis.seconds / rgAll.seconds);
  std::printf("peak memory of the analysis: %ld KiB for %llu MiB of logs, %ld KiB for %llu MiB "
              "(rg: %ld KiB)\n",
              smallRun.maxRssKiB, static_cast<unsigned long long>(memoryMiB), analysis.maxRssKiB,
              static_cast<unsigned long long>(sizeMiB), rgOne.maxRssKiB);
  fs::remove_all(dir);
  return 0;
}
