// Functional tests use the worker's fixed port on 127.0.0.1. Each test process moves into a
// network namespace of its own where it can (root, or unprivileged user namespaces), so a worker
// running elsewhere on the machine, or another test process, never answers its probes.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

void isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) return;  // not allowed here: share the machine's network
  if (!bring_loopback_up()) std::fprintf(stderr, "warning: no loopback in the test namespace\n");
}

}  // namespace

int main(int argc, char** argv) {
  isolate_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
