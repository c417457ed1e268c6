// The single-instance hand-over over a Unix socket; see single_instance.h.
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "util/fd.h"

namespace orvex::gtk {

namespace {

constexpr std::string_view socket_name = "instance.sock";
constexpr std::string_view lock_name = "instance.lock";
// A message is a handful of arguments; anything near this is not one of our copies.
constexpr std::uint32_t max_message_size = 1024 * 1024;
// How long either side waits for the other before giving up on one exchange.
constexpr int exchange_timeout_ms = 3000;
// How long a later copy tries to take the lock and reach the running copy. A running copy that
// does not accept in this time (stopped, or frozen) is not waited for.
constexpr auto reach_timeout = std::chrono::seconds(5);
constexpr auto reach_retry = std::chrono::milliseconds(20);

std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error) + " (os error " + std::to_string(error) +
         ")";
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly `size` bytes before `deadline`.
bool read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected("the single-instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const std::string unresponsive_text =
    "the running copy does not answer (stopped or frozen); end it and start again";

// Takes the lock on `fd` before `deadline`.
std::expected<void, std::string> lock_until(int fd, const std::filesystem::path& path,
                                            Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(os_error("cannot lock " + path.string(), errno));
    }
    // Held by a copy that cannot finish its own hand-over: the running one does not take it.
    if (Clock::now() >= deadline) return std::unexpected(unresponsive_text);
    std::this_thread::sleep_for(reach_retry);
  }
}

// Connects `fd` (non-blocking) to the listener before `deadline`. Answers true when connected,
// false when nothing listens there (a socket left by a copy that ended without cleaning up, or
// none at all).
std::expected<bool, std::string> connect_until(int fd, const sockaddr_un& address,
                                               Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    // A full backlog: the running copy does not accept. Try again until the deadline.
    if (errno != EAGAIN && errno != EINTR) {
      return std::unexpected(os_error("cannot reach the running copy", errno));
    }
    if (Clock::now() >= deadline) return std::unexpected(unresponsive_text);
    std::this_thread::sleep_for(reach_retry);
  }
}

// Sends `own` to the copy listening on `fd` and waits for its receipt.
std::expected<void, std::string> hand_over(int fd, const InstanceMessage& own) {
  if (!peer_is_same_user(fd)) {
    return std::unexpected(std::string("the running copy belongs to another user"));
  }
  const std::string body = encode_instance_message(own);
  if (body.size() > max_message_size) {
    return std::unexpected(std::string("the arguments are too long to hand over"));
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  const char prefix[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
  const auto deadline = Clock::now() + std::chrono::milliseconds(exchange_timeout_ms);
  if (!write_all(fd, prefix, sizeof prefix, deadline) ||
      !write_all(fd, body.data(), body.size(), deadline)) {
    return std::unexpected(std::string("the running copy did not take the arguments"));
  }
  // The receipt only tells that the running copy has delivered the message; a copy too busy to
  // answer in time still has it in its socket buffer, so a missing receipt is not an error.
  char receipt = 0;
  (void)read_exact(fd, &receipt, 1, deadline);
  return {};
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& message) {
  nlohmann::json body{{"args", message.arguments}, {"cwd", message.working_directory}};
  if (!message.activation_token.empty()) body["token"] = message.activation_token;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<InstanceMessage> decode_instance_message(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  InstanceMessage message;
  for (const auto& argument : *args) {
    if (!argument.is_string()) return std::nullopt;
    message.arguments.push_back(argument.get<std::string>());
  }
  message.working_directory = cwd->get<std::string>();
  if (auto token = json.find("token"); token != json.end()) {
    if (!token->is_string()) return std::nullopt;
    message.activation_token = token->get<std::string>();
  }
  return message;
}

namespace {

// `dir` as a folder only this user can enter: created 0700 when missing; an existing one must be a
// real folder (not a link) owned by this user, and its mode is narrowed to 0700.
std::expected<std::filesystem::path, std::string> private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error("cannot create " + dir.string(), errno));
  }
  // Opened without following a link, then checked by descriptor: what is checked is what is used.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error("cannot open " + dir.string(), errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(os_error("cannot inspect " + dir.string(), errno));
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(dir.string() + " belongs to another user");
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(os_error("cannot restrict " + dir.string(), errno));
  }
  return dir;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache (HOME, else the account's home folder).
std::optional<std::filesystem::path> cache_home() {
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return cache;
  if (auto home = absolute_env("HOME")) return *home / ".cache";
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".cache";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_dir() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
    return private_dir(*runtime / "orvex-desktop");
  // The temporary folder is shared: another user can make the predictable name first. Then a
  // folder of the user's own cache serves instead, which no one else can take.
  const auto temp = absolute_env("TMPDIR").value_or("/tmp");
  auto shared = private_dir(temp / ("orvex-desktop-" + std::to_string(::geteuid())));
  if (shared) return shared;
  const auto cache = cache_home();
  if (!cache)
    return std::unexpected(shared.error() + ", and there is no home folder to use instead");
  std::error_code ignored;
  std::filesystem::create_directories(*cache, ignored);  // the cache folder may not exist yet
  auto own = private_dir(*cache / "orvex-desktop");
  if (!own) return std::unexpected(shared.error() + "; " + own.error());
  return own;
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const std::filesystem::path& dir, const InstanceMessage& own, Handler handler) {
  const auto socket_path = dir / socket_name;
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  // Two copies started together must not both decide to listen: the decision is taken under a lock.
  const auto lock_path = dir / lock_name;
  // Neither the lock nor the connection may wait for good: a stopped first copy would freeze every
  // later launch.
  const auto deadline = Clock::now() + reach_timeout;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(os_error("cannot open " + lock_path.string(), errno));
  if (auto locked = lock_until(lock.get(), lock_path, deadline); !locked) {
    return std::unexpected(locked.error());
  }

  {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (client.get() < 0) return std::unexpected(os_error("cannot create a socket", errno));
    auto connected = connect_until(client.get(), *address, deadline);
    if (!connected) return std::unexpected(connected.error());
    if (*connected) {
      // The decision is taken: later copies need not wait for this one's exchange.
      ::close(lock.release());
      auto handed = hand_over(client.get(), own);
      if (!handed) return std::unexpected(handed.error());
      return nullptr;
    }
  }

  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error("cannot replace " + socket_path.string(), errno));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(os_error("cannot create a socket", errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(os_error("cannot bind " + socket_path.string(), errno));
  }
  if (::listen(listener.get(), 8) != 0) {
    return std::unexpected(os_error("cannot listen on " + socket_path.string(), errno));
  }
  std::unique_ptr<SingleInstance> instance(
      new SingleInstance(listener.release(), socket_path, std::move(handler)));
  if (instance->wake_[0] < 0) return std::unexpected(os_error("cannot create a pipe", errno));
  instance->thread_ = std::thread([raw = instance.get()] { raw->listen_loop(); });
  return instance;
}

SingleInstance::SingleInstance(int listen_fd, std::filesystem::path socket_path, Handler handler)
    : listen_fd_(listen_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {
  struct stat info {};
  if (::stat(socket_path_.c_str(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  ::close(listen_fd_);
  // Remove the socket only if it is still the one this copy bound: a copy that replaced it after a
  // hang keeps its own.
  struct stat info {};
  if (::stat(socket_path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(socket_path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    Fd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    if (!peer_is_same_user(connection.get())) continue;
    serve(connection.get());
  }
}

void SingleInstance::serve(int connection) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(exchange_timeout_ms);
  unsigned char prefix[4];
  if (!read_exact(connection, reinterpret_cast<char*>(prefix), sizeof prefix, deadline)) return;
  const std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                             (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (size > max_message_size) return;
  std::string body(size, '\0');
  if (!read_exact(connection, body.data(), body.size(), deadline)) return;
  auto message = decode_instance_message(body);
  if (!message) return;
  if (handler_) handler_(std::move(*message));
  const char receipt = 1;
  (void)write_all(connection, &receipt, 1, deadline);
}

}  // namespace orvex::gtk
