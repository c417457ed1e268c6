// macOS (not built yet): the same answer comes from the kernel's TCP control-block list, the one
// netstat reads. sysctlbyname("net.inet.tcp.pcblist_n") returns a sequence of records; for every
// `xinpcb_n` whose local port (inp_lport, network order) is the port and whose local address is
// 127.0.0.1 or INADDR_ANY (or, with INP_IPV6 set, :: or ::ffff:127.0.0.1), the `xsocket_n` record
// that follows it carries so_uid, the owner, and the `xtcpcb_n` record its state (TCPS_LISTEN).
// The list is readable without privileges. The decision rule is the Linux one: a single listener
// of another user is enough for `another_user`.
#include "platform/listener_owner.h"

namespace orvex {

std::expected<ListenerOwner, std::string> find_loopback_listener_owner(std::uint16_t) {
  return std::unexpected(std::string("the owner of a loopback port is not read on this platform"));
}

}  // namespace orvex
