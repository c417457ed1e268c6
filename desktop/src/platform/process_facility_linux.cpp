// This build's processes are watched through pidfds (ORVEX_PROCESS_FACILITY=linux).
#include "platform/process_reaper.h"

namespace orvex {

ChildReaper& default_child_reaper() { return linux_child_reaper(); }

}  // namespace orvex
