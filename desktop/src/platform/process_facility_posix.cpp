// This build's processes are watched through SIGCHLD and waitpid (ORVEX_PROCESS_FACILITY=posix).
#include "platform/process_reaper.h"

namespace orvex {

ChildReaper& default_child_reaper() { return posix_child_reaper(); }

}  // namespace orvex
