// The stand-in service's memory of issued device codes (RFC 8628) and what became of each: the
// decision taken in the browser or by the command-line settings, expiry, the poll pacing, and the
// one-time redemption of an approved code for an access token. No I/O and no clock of its own:
// callers pass the time, so every rule reads from one place.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

using StubClock = std::chrono::steady_clock;

struct GrantSettings {
  std::optional<std::chrono::milliseconds>
      approve_after;             // approve each code this long after issue
  bool deny_every_code = false;  // deny each code at its first poll
  std::chrono::seconds lifetime{600};
  std::chrono::seconds interval{1};
};

enum class Decision { none, approved, denied };

struct DeviceGrant {
  std::string device_code;
  std::string user_code;  // XXXX-XXXX
  StubClock::time_point issued;
  StubClock::time_point expires;
  std::chrono::seconds interval;
  std::optional<StubClock::time_point> last_poll;
  Decision decision = Decision::none;
  std::string callback_token;  // handed to the browser once approved; not the access token
  bool redeemed = false;
};

// What the token endpoint answers to one poll.
struct PollResult {
  enum class Kind {
    token,
    authorization_pending,
    slow_down,
    access_denied,
    expired_token,
    invalid_grant
  };
  Kind kind;
  std::string access_token;  // only for Kind::token
};

std::string_view oauth_error_name(PollResult::Kind kind);

// How the approval page sees a code.
enum class PageState { unknown, pending, approved, denied, expired };

struct PageView {
  PageState state = PageState::unknown;
  std::string user_code;
  std::string callback_token;
};

class DeviceGrants {
 public:
  explicit DeviceGrants(GrantSettings settings);

  const GrantSettings& settings() const { return settings_; }

  const DeviceGrant& issue(StubClock::time_point now);
  PollResult poll(std::string_view device_code, StubClock::time_point now);

  // user_code is matched ignoring case, dashes and spaces.
  PageView view(std::string_view user_code, StubClock::time_point now);
  PageView decide(std::string_view user_code, Decision decision, StubClock::time_point now);

 private:
  DeviceGrant* find_by_user_code(std::string_view user_code);
  void settle(DeviceGrant& grant, StubClock::time_point now);

  GrantSettings settings_;
  std::map<std::string, DeviceGrant, std::less<>> grants_;        // by device code
  std::map<std::string, std::string, std::less<>> by_user_code_;  // normalised user code
};

// Random hexadecimal text from the system's random source, `bytes` bytes long before encoding.
std::string random_hex(std::size_t bytes);
