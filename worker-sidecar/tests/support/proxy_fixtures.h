// Test support for the worker's proxy road: Debian's tinyproxy as a real proxy on 127.0.0.1, and
// the network behind it.
//
// Loopback addresses are never proxied, so a proxied request must name a host that is not this
// computer's, e.g. workspace.test, which no resolver knows. tinyproxy therefore hands every
// tunnel to an upstream, the TunnelRelay, which stands for the network: it answers the CONNECT and
// joins the tunnel to the stand-in service's port. What the worker sends and what tinyproxy
// checks (credentials, allowed ports) and logs are untouched by that.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

class TunnelRelay {
 public:
  explicit TunnelRelay(std::uint16_t target_port);
  TunnelRelay(const TunnelRelay&) = delete;
  TunnelRelay& operator=(const TunnelRelay&) = delete;
  ~TunnelRelay();

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop();
  void join(int client);

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

struct ProxyCredentials {
  std::string user;
  std::string password;
};

class TinyProxy {
 public:
  // Starts tinyproxy on a free port of 127.0.0.1, allowing CONNECT to `tunnel_port` only and
  // sending every tunnel to `upstream_port`; with credentials it asks for them (Basic).
  TinyProxy(const std::filesystem::path& folder, std::uint16_t tunnel_port,
            std::uint16_t upstream_port, std::optional<ProxyCredentials> credentials = {});

  // False when tinyproxy is not installed; reason() says why it is not running.
  bool running() const { return running_; }
  const std::string& reason() const { return reason_; }
  std::uint16_t port() const { return port_; }
  std::string log() const;

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  bool running_ = false;
  std::string reason_;
  std::unique_ptr<ChildProcess> process_;
};

bool tinyproxy_installed();
