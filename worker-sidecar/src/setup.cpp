// Setup run; see setup.h.
#include "setup.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/form_encoding.h"
#include "http_client.h"
#include "output_lines.h"
#include "support/profile_file.h"
#include "support/worker_environment.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view client_id = "orvex-desktop";
constexpr std::string_view requested_scope = "worker";
constexpr std::string_view device_code_grant = "urn:ietf:params:oauth:grant-type:device_code";
// Upper bound for each request; wait_for_approval lowers it as the code's end of life nears.
constexpr auto request_limit = 10s;
// Added to the polling interval on every slow_down answer.
constexpr auto slow_down_step = 5s;

// A failure of the exchange: its text is the run's last standard-error line.
struct SetupFailure {
  std::string reason;
};

// Exit status 1 is what run_setup reports for a failed connection.
int fail(const SetupFailure& failure) {
  print_error_line("setup failed: " + failure.reason);
  return 1;
}

// Rounds up to whole seconds: 1500 ms gives "2 s", 1 ms gives "1 s".
std::string seconds_text(std::chrono::milliseconds duration) {
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

// The "network error" and "timed out" wording is what the application looks for in the last line;
// bad_answer, and any kind not listed, falls through to the unusable-answer text.
SetupFailure request_failure(const HttpFailure& failure, const std::string& url,
                             std::chrono::milliseconds limit) {
  switch (failure.kind) {
    case HttpFailure::Kind::network:
      return {"network error while contacting " + url + ": " + failure.detail};
    case HttpFailure::Kind::timed_out:
      return {"the request to " + url + " timed out after " + seconds_text(limit)};
    case HttpFailure::Kind::bad_answer:
      break;
  }
  return {"the service at " + url + " gave an unusable answer: " + failure.detail};
}

// An absent or non-string field reads as nothing, so a numeric "error" counts as no error.
std::optional<std::string> string_field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only JSON integers count: 600.0 or "600" reads as missing.
std::optional<std::int64_t> integer_field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A link is printed as one token of a line, so it must hold no white space or control characters.
bool is_printable_link(std::string_view link) {
  if (link.empty()) return false;
  for (unsigned char c : link) {
    // Bytes from 0x80 up pass, so UTF-8 text in a link is allowed.
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

struct DeviceGrant {
  std::string device_code;
  std::string user_code;
  std::string verification_link;
  bool link_carries_code = false;
  std::chrono::seconds expires_in{0};
  // Poll interval used when the answer gives none.
  std::chrono::seconds interval{5};
};

std::expected<DeviceGrant, SetupFailure> request_device_code(const ServiceAddress& service) {
  const std::string url = service.text + "/oauth/device/code";
  auto answer = post_form(
      service, "/oauth/device/code",
      form_encode({{"client_id", std::string(client_id)}, {"scope", std::string(requested_scope)}}),
      request_limit);
  if (!answer) return std::unexpected(request_failure(answer.error(), url, request_limit));
  // Parsing without exceptions turns non-JSON into a discarded value, which is not an object, so a
  // non-JSON error page still gets a status-based message.
  Json body = Json::parse(answer->body, nullptr, false);
  // The status is checked before the body, so a refusal is reported with its HTTP status and, when
  // present, the service's error code.
  if (answer->status != 200) {
    std::string error = body.is_object() ? string_field(body, "error").value_or("") : "";
    return std::unexpected(SetupFailure{"the service refused the device code request (HTTP " +
                                        std::to_string(answer->status) +
                                        (error.empty() ? "" : ", " + error) + ")"});
  }
  const auto invalid = [&](std::string_view what) {
    return std::unexpected(
        SetupFailure{"the service's device code answer is unusable: " + std::string(what)});
  };
  if (!body.is_object()) return invalid("not a JSON object");
  DeviceGrant grant;
  auto device_code = string_field(body, "device_code");
  auto user_code = string_field(body, "user_code");
  auto verification_uri = string_field(body, "verification_uri");
  auto complete_uri = string_field(body, "verification_uri_complete");
  auto expires_in = integer_field(body, "expires_in");
  auto interval = integer_field(body, "interval");
  if (!device_code || device_code->empty()) return invalid("no device_code");
  if (!user_code || user_code->empty()) return invalid("no user_code");
  if (!expires_in || *expires_in <= 0) return invalid("no positive expires_in");
  grant.device_code = *device_code;
  grant.user_code = *user_code;
  grant.expires_in = std::chrono::seconds(*expires_in);
  // Intervals of 0 or below become 1 s.
  if (interval) grant.interval = std::chrono::seconds(std::max<std::int64_t>(*interval, 1));
  // The complete link is preferred because it carries the code; an unprintable one falls back to
  // verification_uri.
  if (complete_uri && is_printable_link(*complete_uri)) {
    grant.verification_link = *complete_uri;
    grant.link_carries_code = true;
  } else if (verification_uri && is_printable_link(*verification_uri)) {
    grant.verification_link = *verification_uri;
  } else {
    return invalid("no usable verification link");
  }
  return grant;
}

struct Approval {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
};

// Polls the token endpoint until the user decides or the code's lifetime is over.
std::expected<Approval, SetupFailure> wait_for_approval(const ServiceAddress& service,
                                                        const DeviceGrant& grant,
                                                        Clock::time_point issued) {
  const std::string url = service.text + "/oauth/token";
  // The deadline counts from when run_setup received the device code answer, not from when it was
  // requested.
  const auto gives_up = issued + grant.expires_in;
  // Its text carries "expired", one of the words the application looks for.
  const SetupFailure expired{"the authorisation code expired before it was approved (after " +
                             std::to_string(grant.expires_in.count()) +
                             " s); start the connection again"};
  // Held as a Clock duration so slow_down additions and the min against the time left share one
  // type.
  auto interval = std::chrono::duration_cast<Clock::duration>(grant.interval);
  const std::string form = form_encode({{"grant_type", std::string(device_code_grant)},
                                        {"device_code", grant.device_code},
                                        {"client_id", std::string(client_id)}});
  // Sleeps before each request, so the first poll comes one interval after issue.
  for (;;) {
    auto now = Clock::now();
    if (now >= gives_up) return std::unexpected(expired);
    // Never sleeps past the deadline: with expires_in 8 s and interval 5 s it sleeps 5 s, polls,
    // sleeps 3 s, then reports expiry.
    std::this_thread::sleep_for(std::min(interval, gives_up - now));
    now = Clock::now();
    if (now >= gives_up) return std::unexpected(expired);

    // Near the end the request limit shrinks to the time left, e.g. 3.2 s left gives 3200 ms
    // instead of 10 s; ceil keeps a sliver such as 0.4 ms from becoming a zero limit.
    const auto limit = std::min<std::chrono::milliseconds>(
        request_limit, std::chrono::ceil<std::chrono::milliseconds>(gives_up - now));
    auto answer = post_form(service, "/oauth/token", form, limit);
    if (!answer) {
      // A request cut short by the code's end of life is the code's expiry, whatever stopped it.
      if (answer.error().kind != HttpFailure::Kind::bad_answer && Clock::now() >= gives_up) {
        return std::unexpected(expired);
      }
      return std::unexpected(request_failure(answer.error(), url, limit));
    }
    Json body = Json::parse(answer->body, nullptr, false);
    // A non-object body fails even with status 200.
    if (!body.is_object()) {
      return std::unexpected(SetupFailure{"the service's token answer is not JSON (HTTP " +
                                          std::to_string(answer->status) + ")"});
    }
    if (answer->status == 200) {
      auto token = string_field(body, "access_token");
      if (!token || token->empty()) {
        return std::unexpected(SetupFailure{"the service approved but sent no access token"});
      }
      // A missing token_type defaults to "Bearer"; the refresh token is kept only when sent as a
      // string.
      return Approval{*token, string_field(body, "token_type").value_or("Bearer"),
                      string_field(body, "refresh_token")};
    }
    const std::string error = string_field(body, "error").value_or("");
    // The interval stays as it is and the next poll waits again.
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      // The increase lasts for the rest of the wait: 5 s becomes 10 s, then 15 s.
      interval += slow_down_step;
      continue;
    }
    if (error == "access_denied") {
      return std::unexpected(SetupFailure{"access was denied in the browser"});
    }
    if (error == "expired_token") {
      return std::unexpected(SetupFailure{
          "the authorisation code expired before it was approved; start the connection again"});
    }
    // Any other refusal carries the status, the error code and the service's description when
    // present.
    const std::string description = string_field(body, "error_description").value_or("");
    return std::unexpected(SetupFailure{"the service refused the authorisation (HTTP " +
                                        std::to_string(answer->status) +
                                        (error.empty() ? "" : ", " + error) +
                                        (description.empty() ? "" : ": " + description) + ")"});
  }
}

}  // namespace

int run_setup(const SetupArguments& arguments) {
  // The address and the home folder are checked before the service is contacted, so those failures
  // come before the user is asked to approve anything.
  auto service = parse_service_address(arguments.api_url);
  if (!service) {
    return fail(
        {"the API address \"" + arguments.api_url + "\" is not usable: " + service.error()});
  }
  auto home = home_folder();
  if (!home) return fail({home.error()});
  const auto profile_file = profile_file_path(*home, arguments.profile);

  auto grant = request_device_code(*service);
  if (!grant) return fail(grant.error());
  const auto issued = Clock::now();

  // The application opens this link from standard output.
  print_line("Open this link to connect: " + grant->verification_link);
  // When the link carries the code the user only confirms it; otherwise the user types it.
  print_line(grant->link_carries_code
                 ? "Check that the page shows the code " + grant->user_code + ", then approve."
                 : "Enter the code " + grant->user_code + " on that page, then approve.");
  print_line("Waiting for approval (the code is valid for " +
             std::to_string(grant->expires_in.count()) + " s)...");

  auto approval = wait_for_approval(*service, *grant, issued);
  if (!approval) return fail(approval.error());

  // ordered_json keeps the keys in the order written here.
  Json profile = Json::object();
  profile["apiUrl"] = arguments.api_url;
  profile["workerName"] = arguments.worker_name;
  profile["accessToken"] = approval->access_token;
  profile["tokenType"] = approval->token_type;
  if (approval->refresh_token) profile["refreshToken"] = *approval->refresh_token;
  profile["profile"] = arguments.profile;
  // Two-space indent, no ASCII escaping; invalid UTF-8, for example in a worker name, is replaced
  // instead of making dump throw.
  const std::string content = profile.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto written = write_private_file_atomically(profile_file, content); !written) {
    return fail({"could not save the profile: " + written.error()});
  }
  // The success line names the profile file but never the token.
  print_line("Connected: this computer works for the workspace as \"" + arguments.worker_name +
             "\". Profile saved to " + profile_file.string());
  return 0;
}
