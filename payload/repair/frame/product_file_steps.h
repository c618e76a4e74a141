// Steps 15 to 20 and 23 of the main sequence on the run's platform: the product-file checks
// around the scanner-log analysis, the fetches from the update location, the restores, the
// auto-update repair through Windows Installer, and the tray monitor start. The logic lives in
// source/ and repairs/; this is where it meets the seam and the run's options.
#pragma once

#include <functional>

#include "run/run_context.h"
#include "repairs/restore_steps.h"

namespace repair {

// Runs steps 15 to 20 in order; `analysis` is step 16. One HTTP session serves every web fetch
// of the run. endRun: the auto-update product's "Installation Path" could not be read (the
// message is printed): the run ends.
RestoreStepOutcome RunProductFileSteps(RunContext& run, const std::function<void()>& analysis);

// Step 23: the tray monitor, in the console user's session when this program runs as SYSTEM
// and a user is at the console. False when "Installation Path" could not be read (the message
// is printed): the run ends.
bool StartTrayMonitor(RunContext& run);

}  // namespace repair
