// Device-code bookkeeping of the stand-in service; see device_grants.h.
#include "device_grants.h"

#include <array>
#include <random>

namespace {

// RFC 8628 section 6.1: consonants only, so codes neither spell words nor mix up 0/O and 1/I.
constexpr std::string_view user_code_alphabet = "BCDFGHJKLMNPQRSTVWXZ";
// Slack for timer jitter in the slow_down check. With a 1 s interval, polls 950 ms apart give 950
// + 100 = 1050, which is not below 1000, so the answer is pending; polls 850 ms apart give 950,
// which is below 1000, so the answer is slow_down.
constexpr auto poll_tolerance = std::chrono::milliseconds(100);

// One random_device for the whole process, created on first use and shared by codes and hex
// tokens.
std::random_device& random_source() {
  static std::random_device source;
  return source;
}

// Removes dashes and spaces and upper-cases ASCII letters, keeping every other character, so "bcdf
// ghjk" and "BCDF-GHJK" both become "BCDFGHJK".
std::string normalise_user_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

// Eight letters from the 20-letter alphabet, with a dash inserted before the fifth, giving the
// XXXX-XXXX shape and 20^8 possible codes.
std::string new_user_code() {
  std::uniform_int_distribution<std::size_t> pick(0, user_code_alphabet.size() - 1);
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    code.push_back(user_code_alphabet[pick(random_source())]);
  }
  return code;
}

}  // namespace

// Each random byte becomes two lowercase hex digits, high nibble first, so the text is twice
// `bytes` long: 24 gives 48 characters.
std::string random_hex(std::size_t bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned value = byte(random_source());
    out.push_back(hex[value >> 4]);
    out.push_back(hex[value & 0x0f]);
  }
  return out;
}

// token is not an error, so it has no name; the return after the switch covers values outside the
// listed enumerators.
std::string_view oauth_error_name(PollResult::Kind kind) {
  switch (kind) {
    case PollResult::Kind::token:
      return "";
    case PollResult::Kind::authorization_pending:
      return "authorization_pending";
    case PollResult::Kind::slow_down:
      return "slow_down";
    case PollResult::Kind::access_denied:
      return "access_denied";
    case PollResult::Kind::expired_token:
      return "expired_token";
    case PollResult::Kind::invalid_grant:
      return "invalid_grant";
  }
  return "invalid_grant";
}

DeviceGrants::DeviceGrants(GrantSettings settings) : settings_(settings) {}

// New user codes are drawn again while their normalised form is already taken, so two grants can
// never collide under the case- and dash-insensitive matching. The returned reference points into
// the std::map, whose nodes stay put when later grants are added.
const DeviceGrant& DeviceGrants::issue(StubClock::time_point now) {
  std::string user_code;
  do {
    user_code = new_user_code();
  } while (by_user_code_.contains(normalise_user_code(user_code)));
  DeviceGrant grant;
  grant.device_code = random_hex(24);
  grant.user_code = user_code;
  grant.issued = now;
  grant.expires = now + settings_.lifetime;
  grant.interval = settings_.interval;
  by_user_code_.emplace(normalise_user_code(user_code), grant.device_code);
  auto [it, added] = grants_.emplace(grant.device_code, std::move(grant));
  return it->second;
}

// Applies approve_after lazily, at the moment a grant is looked at, and only to grants that are
// undecided and unexpired. With approve_after of 2000 ms, a poll at issue + 1.5 s leaves the grant
// undecided, while one at issue + 2 s approves it and creates the callback token.
void DeviceGrants::settle(DeviceGrant& grant, StubClock::time_point now) {
  if (grant.decision != Decision::none || now >= grant.expires) return;
  if (settings_.approve_after && now >= grant.issued + *settings_.approve_after) {
    grant.decision = Decision::approved;
    grant.callback_token = random_hex(16);
  }
}

// The checks run in a fixed order: an unknown or already redeemed code, then expiry, then the
// decision, then pacing. Expiry comes before the decision, so an approved code polled after it
// expires yields expired_token. last_poll is updated before the expiry check, so every poll of a
// known code counts toward pacing.
PollResult DeviceGrants::poll(std::string_view device_code, StubClock::time_point now) {
  using Kind = PollResult::Kind;
  auto it = grants_.find(device_code);
  if (it == grants_.end() || it->second.redeemed) return {Kind::invalid_grant, {}};
  DeviceGrant& grant = it->second;
  const auto previous_poll = grant.last_poll;
  grant.last_poll = now;
  if (now >= grant.expires) return {Kind::expired_token, {}};
  // Sets denied on every poll, overriding a browser approval as well; settle then leaves the grant
  // alone because it is already decided.
  if (settings_.deny_every_code) grant.decision = Decision::denied;
  settle(grant, now);
  if (grant.decision == Decision::denied) return {Kind::access_denied, {}};
  if (grant.decision == Decision::approved) {
    // Redemption is one-time: the next poll with this device code gets invalid_grant.
    grant.redeemed = true;
    return {Kind::token, "orvex_at_" + random_hex(24)};
  }
  // The interval grows by 5 s at each slow_down and keeps that value. With a 1 s interval, a poll
  // 300 ms after the previous one gives 300 + 100 < 1000, so the answer is slow_down and the
  // interval becomes 6 s.
  if (previous_poll && now - *previous_poll + poll_tolerance < grant.interval) {
    grant.interval += std::chrono::seconds(5);  // RFC 8628 section 3.5
    return {Kind::slow_down, {}};
  }
  return {Kind::authorization_pending, {}};
}

// Two lookups, first from the normalised user code to the device code and then to the grant; it
// returns null if either one is missing.
DeviceGrant* DeviceGrants::find_by_user_code(std::string_view user_code) {
  auto code = by_user_code_.find(normalise_user_code(user_code));
  if (code == by_user_code_.end()) return nullptr;
  auto grant = grants_.find(code->second);
  return grant == grants_.end() ? nullptr : &grant->second;
}

// An unknown code gives a default PageView whose state is unknown and whose strings are empty.
PageView DeviceGrants::view(std::string_view user_code, StubClock::time_point now) {
  DeviceGrant* grant = find_by_user_code(user_code);
  if (grant == nullptr) return {};
  settle(*grant, now);
  PageView page;
  page.user_code = grant->user_code;
  page.callback_token = grant->callback_token;
  switch (grant->decision) {
    case Decision::approved:
      page.state = PageState::approved;
      break;
    case Decision::denied:
      page.state = PageState::denied;
      break;
    case Decision::none:
      page.state = now >= grant->expires ? PageState::expired : PageState::pending;
      break;
  }
  return page;
}

PageView DeviceGrants::decide(std::string_view user_code, Decision decision,
                              StubClock::time_point now) {
  DeviceGrant* grant = find_by_user_code(user_code);
  if (grant == nullptr) return {};
  settle(*grant, now);
  // Only the first decision on an undecided, unexpired grant takes effect, so approving after a
  // denial changes nothing. The reply is rendered through view, so the caller sees the state the
  // grant actually has.
  if (grant->decision == Decision::none && now < grant->expires) {
    grant->decision = decision;
    if (decision == Decision::approved) grant->callback_token = random_hex(16);
  }
  return view(user_code, now);
}
