// macOS (not built yet): _NSGetExecutablePath (<mach-o/dyld.h>) answers the path the program was
// started by, with a first call that tells the size it needs; realpath then resolves its links,
// as /proc/self/exe does on Linux. Inside an app bundle that is Contents/MacOS/orvex-desktop.
#include "platform/executable_path.h"

namespace orvex {

std::filesystem::path executable_path() { return {}; }

}  // namespace orvex
