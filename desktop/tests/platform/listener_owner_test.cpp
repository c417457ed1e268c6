/*
 * Feeds hand-built IPv4 and IPv6 TCP tables to loopback_listener_owner_from_tables. It checks
 * which holder, and which uid, the function reports for port 17643 when this user's uid is 1000.
 * Each case supplies only the rows; the column-title lines are put before them in both tables
 * before the call.
 */
#include "platform/listener_owner.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using Holder = ListenerOwner::Holder;

// Column-title lines in the layout of /proc/net/tcp and /proc/net/tcp6, placed before every case's
// rows, empty ones included.
constexpr std::string_view tcp4_head =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
constexpr std::string_view tcp6_head =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table row in which only the local address, the state and the uid vary; every other column is
// fixed filler, and the remote address is all zeros.
std::string tcp4(std::string_view address, std::string_view state, std::string_view uid) {
  return "   0: " + std::string(address) + " 00000000:0000 " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  " + std::string(uid) +
         "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

// The same as tcp4, with the wider IPv6 address columns.
std::string tcp6(std::string_view address, std::string_view state, std::string_view uid) {
  return "   0: " + std::string(address) + " 00000000000000000000000000000000:0000 " +
         std::string(state) + " 00000000:00000000 00:00000000 00000000  " + std::string(uid) +
         "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

// Port 17643 is 44EB; 127.0.0.1 is printed as the network-order word read on this (little-endian)
// machine.
TEST(LoopbackListenerOwner, CountsEveryListenerAConnectionTo127001CanReach) {
  struct Case {
    const char* name;
    std::string tcp4;
    std::string tcp6;
    Holder expected;
    // Checked only when a holder is expected; the cases that leave it out expect uid 0.
    std::uint32_t uid = 0;
  };
  // In these cases, state 0A is a listener and 01 a connection. A listener of uid 1000 on its own
  // gives this_user, but beside uid 7's it gives another_user with uid 7, so another user's
  // listener decides the answer. Rows that do not parse, such as one with a uid of x, count for
  // nothing.
  const Case cases[] = {
      {"nothing", "", "", Holder::nobody},
      {"own listener on 127.0.0.1", tcp4("0100007F:44EB", "0A", "1000"), "", Holder::this_user,
       1000},
      {"another user's on 127.0.0.1", tcp4("0100007F:44EB", "0A", "1001"), "", Holder::another_user,
       1001},
      {"another user's on 0.0.0.0", tcp4("00000000:44EB", "0A", "0"), "", Holder::another_user},
      {"another user's on :: (dual stack)", "",
       tcp6("00000000000000000000000000000000:44EB", "0A", "65534"), Holder::another_user, 65534},
      {"another user's on ::ffff:127.0.0.1", "",
       tcp6("0000000000000000FFFF00000100007F:44EB", "0A", "65534"), Holder::another_user, 65534},
      {"own beside another user's", tcp4("0100007F:44EB", "0A", "1000"),
       tcp6("00000000000000000000000000000000:44EB", "0A", "7"), Holder::another_user, 7},
      {"a connection, not a listener", tcp4("0100007F:44EB", "01", "1001"), "", Holder::nobody},
      {"another port", tcp4("0100007F:44EC", "0A", "1001"), "", Holder::nobody},
      {"another loopback address", tcp4("0200007F:44EB", "0A", "1001"), "", Holder::nobody},
      {"::1 does not take IPv4", "", tcp6("00000000000000000000000001000000:44EB", "0A", "1001"),
       Holder::nobody},
      {"a line that does not parse", "   0: garbage 0A\n" + tcp4("0100007F:44EB", "0A", "x"), "",
       Holder::nobody},
  };
  for (const auto& c : cases) {
    const auto owner = loopback_listener_owner_from_tables(
        std::string(tcp4_head) + c.tcp4, std::string(tcp6_head) + c.tcp6, 17643, 1000);
    EXPECT_EQ(owner.holder, c.expected) << c.name;
    if (c.expected != Holder::nobody) {
      EXPECT_EQ(owner.uid, c.uid) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex
