// The update trigger through the auto-update client.
#include "repairs/update_trigger.h"

#include "run/output.h"

namespace repair {

bool UpdateNow(RunContext& run) {
  return CallSucceeded(run, run.platform.updateClient.UpdateNow(0, 1));
}

}  // namespace repair
