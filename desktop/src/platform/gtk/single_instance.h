// One copy per user. The first copy listens on a Unix socket in a per-user folder that only the
// user can enter; a later copy connects, hands over its arguments and working directory, and ends.
// The listener accepts only peers of the same user (SO_PEERCRED). A socket left by a copy that
// crashed (connect refused) is replaced. A later copy gives up with an error when it cannot take
// the lock or reach the running copy within a few seconds (a stopped first copy). No GTK here:
// this runs before the toolkit starts.
//
// Wire format, one message per connection: a 4-byte big-endian length, then that many bytes of
// JSON {"args": [...], "cwd": "...", "token": "..."}; the listener answers one byte once it has
// delivered it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::gtk {

struct InstanceMessage {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;
  // The later copy's activation token from its launcher (XDG_ACTIVATION_TOKEN on Wayland,
  // DESKTOP_STARTUP_ID on X11); empty when it had none. It lets the running copy raise its window.
  std::string activation_token;
};

// The per-user runtime folder of the application: "$XDG_RUNTIME_DIR/orvex-desktop" when that
// variable holds an absolute path, else "orvex-desktop-<uid>" in the temporary folder ($TMPDIR when
// absolute, else /tmp), and when another user holds that name, "orvex-desktop" in the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache). Created 0700 when missing; an existing one must be a
// real folder owned by this user (its mode is then narrowed to 0700).
std::expected<std::filesystem::path, std::string> runtime_dir();

class SingleInstance {
 public:
  // Called on the listener's own thread for every message of a later copy.
  using Handler = std::function<void(InstanceMessage)>;

  // Becomes the first copy (answers a listener that runs until destroyed) or hands `own` to the
  // running copy (answers null). Errors are display texts.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(
      const std::filesystem::path& dir, const InstanceMessage& own, Handler handler);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int listen_fd, std::filesystem::path socket_path, Handler handler);
  void listen_loop();
  void serve(int connection);

  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Handler handler_;
  std::thread thread_;
};

// Encoding and decoding of one message body (without the length prefix).
std::string encode_instance_message(const InstanceMessage& message);
std::optional<InstanceMessage> decode_instance_message(std::string_view body);

}  // namespace orvex::gtk
