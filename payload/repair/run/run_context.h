// The state of one run of the repair program: the options, the settled update locations, the
// side files, the warning flag and the web session of its fetches, with the platform that the
// run works on. What the analysis passes find is not kept here: they return it as a value
// (findings/findings.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/repair_platform.h"
#include "run/run_record.h"

namespace repair {

struct RunContext {
  explicit RunContext(Platform& p) : platform(p) {}

  Platform& platform;

  // Options (command line).
  bool g_help = false;
  bool g_verbose = false;
  bool g_halvern = false;
  bool g_restoreMovedFiles = false;
  bool g_updateNow = false;
  bool g_clearQuarantine = false;
  bool g_checkAffectedProducts = false;
  bool g_restoreFromShadowCopies = false;  // takes effect with g_halvern only
  bool g_usezorvanCid = false;
  std::optional<std::wstring> g_cid;  // the update location in use; absent or a text
  std::wstring g_zorvanCid;           // the fallback update location; "" means none
  std::optional<std::wstring> g_username;
  std::optional<std::wstring> g_password;  // never printed
  std::wstring g_logPath;
  bool g_detect = false;             // /detect:true: report whether a repair is needed, change nothing
  bool g_detailedExitCodes = false;  // /detailedExitCodes:true: codes 110 to 113 for known failures
  std::wstring g_consoleLog;         // /consoleLog: the console log this program writes itself

  // Settled during the run.
  std::wstring g_determinedUpdateSource;  // the configured update location, or ""
  std::wstring g_runTimeStamp;
  std::vector<std::wstring> g_logFilesPathArray;  // side files, as passed to CreateLogFile

  // The web session of the fetches from a web update location: opened at the first request, so
  // that one kept-alive connection serves the list and every file of the run's fetches.
  std::unique_ptr<WebSession> webSession;

  // The folder only administrators can write below which the fetches' cache folders live:
  // claimed at the run's first fetch, the same for every product after it.
  std::wstring cacheRoot;

  // A repair step failed while the run went on; decides the result.
  bool warnings = false;

  // The anti-virus service may be stopped by this run: set when the stop is requested, cleared
  // once the run has started it again (through SetServiceMayBeStopped). Every early end while it
  // is set starts the service, and no Ctrl+C can end the run in between.
  bool serviceMayBeStopped = false;

  // The run's facts for its summaries, filled as the steps go.
  RunRecord record;

  // Everything written to standard output so far, as UTF-8 (for the copies of the console log),
  // and the console log files this program writes itself (the fixed name and its time-stamped
  // copy), each written line by line as the output goes.
  struct ConsoleCopies {
    std::string text;
    std::unique_ptr<WritableFile> fixed;
    std::unique_ptr<WritableFile> stamped;
    std::wstring fixedPath;
    std::wstring stampedPath;
  } console;
};

}  // namespace repair
