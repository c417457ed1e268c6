// Who holds a TCP port on the loopback address: the operating system knows the owner of every
// listening socket, and a local HTTP answer is worth believing only when the socket that gave it
// belongs to this user. Any local user may bind a free port first.
//
// One header, one file per platform: listener_owner_linux.cpp reads the kernel's socket tables in
// /proc; listener_owner_macos.cpp says how the same answer is had on macOS.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvex {

// The owner of whatever listens on 127.0.0.1:`port` for the effective user of this process.
std::expected<ListenerOwner, std::string> find_loopback_listener_owner(std::uint16_t port);

// The decision from the text of the kernel's IPv4 and IPv6 tables (/proc/net/tcp and tcp6):
// every socket in the LISTEN state that a connection to 127.0.0.1:`port` can reach (bound to
// 127.0.0.1 or 0.0.0.0, or to :: or ::ffff:127.0.0.1) counts; one of another user is enough for
// `another_user`. Lines that do not parse are skipped.
ListenerOwner loopback_listener_owner_from_tables(std::string_view tcp4, std::string_view tcp6,
                                                  std::uint16_t port, std::uint32_t own_uid);

}  // namespace orvex
