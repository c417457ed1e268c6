// A platform file of its own: Linux-only calls are kept here.
#include <sys/syscall.h>
#include <unistd.h>

int open_pidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
