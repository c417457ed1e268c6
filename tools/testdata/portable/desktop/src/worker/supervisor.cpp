// Ends the worker. A comment may say why /proc/self/status or a pidfd is not used here.
#include <signal.h>
#include <sys/syscall.h>

/* Neither may a block comment: prctl(PR_SET_PDEATHSIG) */
int stop(int fd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, 0, 0)); }
