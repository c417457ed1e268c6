// tinyproxy and the network behind it for functional tests; see proxy_fixtures.h.
#include "proxy_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>

#include "raw_http.h"
#include "test_authority.h"

namespace {

// Loops over partial sends; MSG_NOSIGNAL makes a send to a closed peer fail with an error instead
// of raising SIGPIPE in the test process, and a send of zero bytes counts as failure.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

TunnelRelay::TunnelRelay(std::uint16_t target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
  auto address = loopback_address(0);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // The stop byte written into this pipe is never read, so its read end stays readable for every
  // poll that watches it, waking the acceptor and every tunnel thread at once.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  // Started last, once the listener, the port and the pipe exist, since the thread uses them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TunnelRelay::~TunnelRelay() {
  // Joining the acceptor first ensures no new tunnel thread is added to threads_ while they are
  // being joined.
  if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(threads_lock_);
    for (auto& thread : threads_) thread.join();
  }
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void TunnelRelay::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> waits{{{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    // An interrupted or failed poll simply waits again.
    if (::poll(waits.data(), waits.size(), -1) < 0) continue;
    // Checked before accepting, so stopping wins when both are ready.
    if (waits[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(threads_lock_);
    // Each connection runs in its own thread, joined only by the destructor.
    threads_.emplace_back([this, client] { join(client); });
  }
}

// Reads the CONNECT head, answers it, and copies bytes both ways until both sides are done or
// the relay is destroyed.
void TunnelRelay::join(int client) {
  // Reads one byte at a time so nothing past the blank line that ends the head, which already
  // belongs to the tunnel, is consumed; it stops at 16384 bytes or when the client closes.
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 &&
         ::recv(client, &c, 1, 0) == 1) {
    head.push_back(c);
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback_address(target_port_);
  const bool joined =
      head.starts_with("CONNECT ") &&
      ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::string answer =
      joined ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
  if (joined && send_all(client, answer.data(), answer.size())) {
    bool client_open = true, upstream_open = true;
    while (client_open || upstream_open) {
      // A closed side keeps its slot with no events requested, so only the still-open direction is
      // read.
      std::array<pollfd, 3> waits{{{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                                   {upstream, static_cast<short>(upstream_open ? POLLIN : 0), 0},
                                   {stop_pipe_[0], POLLIN, 0}}};
      // Ten seconds without traffic, a poll error or the stop byte end the tunnel.
      if (::poll(waits.data(), waits.size(), 10'000) <= 0 || waits[2].revents != 0) break;
      for (int side = 0; side < 2; ++side) {
        if (waits[side].revents == 0) continue;
        const int from = side == 0 ? client : upstream;
        const int to = side == 0 ? upstream : client;
        char buffer[16384];
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        // End of stream or a failed send half-closes the other side, so its peer sees the end
        // while the opposite direction keeps flowing.
        if (got <= 0 || !send_all(to, buffer, static_cast<std::size_t>(got))) {
          ::shutdown(to, SHUT_WR);
          (side == 0 ? client_open : upstream_open) = false;
        }
      }
    }
  } else if (!joined) {
    // When the 200 itself could not be sent the client is gone, so only a failed join gets an
    // answer here.
    send_all(client, answer.data(), answer.size());
  }
  ::close(upstream);
  ::close(client);
}

bool tinyproxy_installed() { return !program_on_path("tinyproxy").empty(); }

TinyProxy::TinyProxy(const std::filesystem::path& folder, std::uint16_t tunnel_port,
                     std::uint16_t upstream_port, std::optional<ProxyCredentials> credentials)
    : folder_(folder) {
  const auto program = program_on_path("tinyproxy");
  if (program.empty()) {
    reason_ = "tinyproxy is not installed (./dev setup installs it)";
    return;
  }
  std::filesystem::create_directories(folder_);
  // free_port() only found a port that was free a moment ago; tinyproxy binds it itself.
  port_ = free_port();
  {
    std::ofstream config(folder_ / "tinyproxy.conf");
    config << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 20\nMaxClients 20\n"
           << "LogLevel Info\nLogFile \"" << (folder_ / "tinyproxy.log").string() << "\"\n"
           << "Allow 127.0.0.1\nConnectPort " << tunnel_port << "\n"
           << "Upstream http 127.0.0.1:" << upstream_port << "\n";
    // With BasicAuth tinyproxy asks clients for these credentials.
    if (credentials)
      config << "BasicAuth " << credentials->user << " " << credentials->password << "\n";
  }
  // The config stream was closed by the block above before tinyproxy reads it; "-d" keeps
  // tinyproxy in the foreground so this ChildProcess, which kills it when TinyProxy is destroyed,
  // tracks the real server. Its environment holds PATH only.
  process_ = std::make_unique<ChildProcess>(
      program, std::vector<std::string>{"-d", "-c", (folder_ / "tinyproxy.conf").string()},
      std::vector<std::string>{"PATH=/usr/bin:/bin"}, folder_);
  if (!process_->started()) {
    reason_ = process_->start_error();
    return;
  }
  // Running means the port accepted a connection within five seconds; otherwise reason_ carries
  // tinyproxy's standard error and its log.
  running_ = wait_until_accepting(port_, std::chrono::seconds(5));
  if (!running_) reason_ = "tinyproxy did not start: " + process_->standard_error() + log();
}

std::string TinyProxy::log() const {
  std::ifstream in(folder_ / "tinyproxy.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}
