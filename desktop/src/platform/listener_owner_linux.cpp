// Linux: the kernel answers a socket-diagnostics query (NETLINK_SOCK_DIAG) for the listening TCP
// sockets on one port, with each one's local address and owner's user id. That walks only the
// table of listeners. The same facts are in /proc/net/tcp and /proc/net/tcp6, one socket a line,
// but reading those walks every connection slot of the namespace (some milliseconds of system time
// a read on a large machine, at every probe), so they serve only where the query is refused:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  ...
//    0: 0100007F:44EB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 ...
//
// The address is the 32-bit word (IPv6: four words) as stored in network order, printed as a host
// integer; the port is plain hex; state 0A is LISTEN. Both files are readable by every user.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/listener_owner.h"
#include "util/fd.h"
#include "util/text.h"

namespace orvex {

namespace {

constexpr std::string_view listen_state = "0A";

bool parse_hex(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > begin) out.push_back(line.substr(begin, i - begin));
  }
  return out;
}

// Whether a connection to 127.0.0.1 reaches a socket bound to `address` (the words of the table).
bool reaches_ipv4_loopback(const std::vector<std::uint32_t>& words) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (words.size() == 1) return words[0] == loopback || words[0] == 0;
  // IPv6: the unspecified address (a dual-stack socket takes IPv4 too) or ::ffff:127.0.0.1.
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == 0 && words[3] == 0) return true;
  return words[2] == htonl(0x0000FFFF) && words[3] == loopback;
}

void count(std::uint32_t uid, std::uint32_t own_uid, ListenerOwner& owner) {
  if (uid != own_uid) {
    owner = {ListenerOwner::Holder::another_user, uid};
  } else if (owner.holder == ListenerOwner::Holder::nobody) {
    owner = {ListenerOwner::Holder::this_user, uid};
  }
}

void scan(std::string_view table, std::uint16_t port, std::uint32_t own_uid, ListenerOwner& owner) {
  while (!table.empty()) {
    const auto end = table.find('\n');
    const auto line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    const auto f = fields(line);
    if (f.size() < 8 || f[3] != listen_state) continue;
    const auto colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    const auto address = f[1].substr(0, colon);
    std::uint32_t local_port = 0;
    if (!parse_hex(f[1].substr(colon + 1), local_port) || local_port != port) continue;
    if (address.size() != 8 && address.size() != 32) continue;
    std::vector<std::uint32_t> words(address.size() / 8);
    bool parsed = true;
    for (std::size_t w = 0; w < words.size(); ++w) {
      parsed = parsed && parse_hex(address.substr(w * 8, 8), words[w]);
    }
    if (!parsed || !reaches_ipv4_loopback(words)) continue;
    std::uint32_t uid = 0;
    auto [uid_end, uid_error] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (uid_error != std::errc() || uid_end != f[7].data() + f[7].size()) continue;
    count(uid, own_uid, owner);
  }
}

// Asks the kernel for the listening sockets of `family` on `port`. Answers false when the query
// cannot be made or its answer cannot be read (the caller then reads the tables instead).
bool query_listeners(int family, std::uint16_t port, std::uint32_t own_uid, ListenerOwner& owner) {
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << 10;  // TCP_LISTEN
  message.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return false;
  }
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    auto length = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      // An address family the kernel does not have (no IPv6) has no sockets either.
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
               (error->error == -EAFNOSUPPORT || error->error == -ENOENT);
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (socket->idiag_state != 10 || ntohs(socket->id.idiag_sport) != port) continue;
      std::vector<std::uint32_t> words(socket->idiag_family == AF_INET6 ? 4 : 1);
      std::memcpy(words.data(), socket->id.idiag_src, words.size() * sizeof words[0]);
      if (reaches_ipv4_loopback(words)) count(socket->idiag_uid, own_uid, owner);
    }
  }
}

std::expected<std::string, std::string> read_table(const char* path, bool required) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    // A kernel without IPv6 has no tcp6 table, and then no IPv6 socket either.
    if (!required && error == ENOENT) return std::string();
    return std::unexpected(std::string(path) + ": " + os_error_text(error));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ListenerOwner loopback_listener_owner_from_tables(std::string_view tcp4, std::string_view tcp6,
                                                  std::uint16_t port, std::uint32_t own_uid) {
  ListenerOwner owner;
  scan(tcp4, port, own_uid, owner);
  scan(tcp6, port, own_uid, owner);
  return owner;
}

std::expected<ListenerOwner, std::string> find_loopback_listener_owner(std::uint16_t port) {
  ListenerOwner owner;
  if (query_listeners(AF_INET, port, ::geteuid(), owner) &&
      query_listeners(AF_INET6, port, ::geteuid(), owner)) {
    return owner;
  }
  auto tcp4 = read_table("/proc/net/tcp", true);
  if (!tcp4) return std::unexpected(tcp4.error());
  auto tcp6 = read_table("/proc/net/tcp6", false);
  if (!tcp6) return std::unexpected(tcp6.error());
  return loopback_listener_owner_from_tables(*tcp4, *tcp6, port, ::geteuid());
}

}  // namespace orvex
