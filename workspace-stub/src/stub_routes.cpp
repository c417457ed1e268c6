// Endpoints and pages of the stand-in workspace service; see stub_routes.h.
#include "stub_routes.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/form_encoding.h"

namespace {

using Json = nlohmann::ordered_json;

// The token endpoint accepts only this exact grant_type value.
constexpr std::string_view device_code_grant = "urn:ietf:params:oauth:grant-type:device_code";
// The approved page appends the callback token to this URL.
constexpr std::string_view callback_url = "orvex://auth/callback?token=";

// ordered_json keeps the keys in the order they were set. The replace handler writes U+FFFD for
// invalid UTF-8 in strings instead of throwing, so odd input cannot abort a reply.
HttpReply json_reply(int status, const Json& body) {
  return respond(status, "application/json",
                 body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Every OAuth error is a 400 carrying error and error_description fields.
HttpReply oauth_error(std::string_view error, std::string_view description) {
  return json_reply(400, {{"error", error}, {"error_description", description}});
}

// Escapes the five characters that matter in element text and in quoted attribute values, so
// user-supplied codes can go into either place.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Only the title is escaped here; body and head_extra are inserted as given, so callers escape any
// user text before passing it.
std::string page(std::string_view title, std::string_view body, std::string_view head_extra = "") {
  std::string html =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += escape_html(title);
  html += "</title>\n";
  html += head_extra;
  html +=
      "<style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:3rem auto;"
      "padding:0 1rem}code{font-size:1.6rem;letter-spacing:.1em}form{display:inline-block;"
      "margin-right:.5rem}button{font-size:1rem;padding:.4rem 1.2rem}</style>\n</head>\n<body>\n";
  html += body;
  html += "\n</body>\n</html>\n";
  return html;
}

HttpReply html_reply(int status, std::string html) {
  return respond(status, "text/html; charset=utf-8", std::move(html));
}

// A 405 must name the allowed method in an Allow header.
HttpReply method_not_allowed(std::string_view allowed) {
  HttpReply reply = respond(405, "text/plain; charset=utf-8", "method not allowed\n");
  reply.response.headers.emplace_back("Allow", std::string(allowed));
  return reply;
}

// action and label go in unescaped and only the user code is escaped; every caller passes constant
// text for the first two.
std::string decision_form(std::string_view action, std::string_view user_code,
                          std::string_view label) {
  return "<form method=\"post\" action=\"" + std::string(action) +
         "\"><input type=\"hidden\" name=\"user_code\" value=\"" + escape_html(user_code) +
         "\"><button type=\"submit\">" + std::string(label) + "</button></form>";
}

std::string view_html(const PageView& view) {
  const std::string code = "<p>Code: <code>" + escape_html(view.user_code) + "</code></p>";
  switch (view.state) {
    case PageState::pending:
      return page("Connect a computer",
                  "<h1>Connect a computer to your workspace</h1>\n" + code +
                      "\n<p>Approve only if this is the code your computer shows.</p>\n" +
                      decision_form("/device/approve", view.user_code, "Approve") + "\n" +
                      decision_form("/device/deny", view.user_code, "Deny"));
    case PageState::approved: {
      // The token is appended to the URL as it is, and the whole URL is then HTML-escaped for the
      // attribute. The meta refresh follows it after 1 second, and the link covers browsers that
      // do not follow the refresh.
      const std::string callback = std::string(callback_url) + view.callback_token;
      return page(
          "Computer connected",
          "<h1>Done</h1>\n" + code +
              "\n<p>This computer is connected. You can return to Orvex Hub.</p>\n"
              "<p><a id=\"return\" href=\"" +
              escape_html(callback) + "\">Return to Orvex Hub</a></p>",
          "<meta http-equiv=\"refresh\" content=\"1;url=" + escape_html(callback) + "\">\n");
    }
    case PageState::denied:
      return page("Connection denied", "<h1>Connection denied</h1>\n" + code +
                                           "\n<p>The computer was not connected.</p>");
    case PageState::expired:
      return page("Code expired", "<h1>This code has expired</h1>\n" + code +
                                      "\n<p>Start the connection again on your computer.</p>");
    // Unknown leaves the switch and falls through to the shared "Unknown code" page below.
    case PageState::unknown:
      break;
  }
  return page("Unknown code",
              "<h1>Unknown code</h1>\n<p>No computer is waiting with this code.</p>");
}

// Built once, on first call, and shared by every reply after that.
const std::string& workbench_html() {
  static const std::string html =
      page("Orvex workbench (local stand-in)",
           "<h1>Orvex workbench (local stand-in)</h1>\n"
           "<p>This page stands in for the online workbench during local runs and tests.</p>");
  return html;
}

// The form submits with GET to /device, so the entered code arrives as the user_code query
// parameter that device_page reads.
const std::string& enter_code_html() {
  static const std::string html =
      page("Connect a computer",
           "<h1>Connect a computer to your workspace</h1>\n"
           "<form method=\"get\" action=\"/device\"><label>Code shown on your computer: "
           "<input name=\"user_code\" autocomplete=\"off\"></label> "
           "<button type=\"submit\">Continue</button></form>");
  return html;
}

// Form-encodes the code into the query string. It is used both for verification_uri_complete and
// for the redirect after a decision.
std::string see_device_page(std::string_view user_code) {
  return "/device?" + form_encode({{"user_code", std::string(user_code)}});
}

}  // namespace

WorkspaceStub::WorkspaceStub(GrantSettings settings, std::string origin)
    : grants_(settings), origin_(std::move(origin)) {}

// After routing, logs one "METHOD target status" line per request to standard output, right after
// main's "listening on" line, and flushes each one so a reader sees it at once.
HttpReply WorkspaceStub::handle(const HttpRequest& request) {
  HttpReply reply = route(request);
  std::string line =
      request.method + " " + request.target + " " + std::to_string(reply.response.status);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return reply;
}

// Dispatches on the path without its query, and checks the method only after the path matches, so
// an unknown path gets 404 whatever its method.
HttpReply WorkspaceStub::route(const HttpRequest& request) {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  if (path == "/oauth/device/code") {
    return request.method == "POST" ? issue_device_code(request) : method_not_allowed("POST");
  }
  if (path == "/oauth/token") {
    return request.method == "POST" ? poll_token(request) : method_not_allowed("POST");
  }
  if (path == "/device") return get ? device_page(request) : method_not_allowed("GET");
  if (path == "/device/approve") {
    return request.method == "POST" ? decide(request, Decision::approved)
                                    : method_not_allowed("POST");
  }
  if (path == "/device/deny") {
    return request.method == "POST" ? decide(request, Decision::denied)
                                    : method_not_allowed("POST");
  }
  if (path == "/") return get ? html_reply(200, workbench_html()) : method_not_allowed("GET");
  return html_reply(404, page("Not found", "<h1>Not found</h1>"));
}

// Requires a non-empty client_id but checks nothing else about it. expires_in and interval come
// from the settings, so they are the starting values and do not reflect a grant's interval that
// has grown through slow_down.
HttpReply WorkspaceStub::issue_device_code(const HttpRequest& request) {
  const auto form = form_decode(request.body);
  auto client = form.find("client_id");
  if (client == form.end() || client->second.empty()) {
    return oauth_error("invalid_request", "client_id is required");
  }
  const DeviceGrant& grant = grants_.issue(StubClock::now());
  Json body;
  body["device_code"] = grant.device_code;
  body["user_code"] = grant.user_code;
  body["verification_uri"] = origin_ + "/device";
  body["verification_uri_complete"] = origin_ + see_device_page(grant.user_code);
  body["expires_in"] = grants_.settings().lifetime.count();
  body["interval"] = grants_.settings().interval.count();
  return json_reply(200, body);
}

// The grant_type check comes before the device_code check, so a request missing both gets
// unsupported_grant_type.
HttpReply WorkspaceStub::poll_token(const HttpRequest& request) {
  const auto form = form_decode(request.body);
  auto grant_type = form.find("grant_type");
  if (grant_type == form.end() || grant_type->second != device_code_grant) {
    return oauth_error("unsupported_grant_type", "only the device code grant is served here");
  }
  auto device_code = form.find("device_code");
  if (device_code == form.end() || device_code->second.empty()) {
    return oauth_error("invalid_request", "device_code is required");
  }
  const PollResult result = grants_.poll(device_code->second, StubClock::now());
  if (result.kind == PollResult::Kind::token) {
    return json_reply(200, {{"access_token", result.access_token},
                            {"token_type", "Bearer"},
                            {"expires_in", 86400},
                            {"scope", "worker"}});
  }
  // Every non-token outcome becomes a 400 whose error field is the OAuth name and whose
  // description is empty.
  return oauth_error(oauth_error_name(result.kind), "");
}

// A missing or empty user_code shows the entry form with 200; an unknown code shows the unknown
// page with 404.
HttpReply WorkspaceStub::device_page(const HttpRequest& request) {
  const auto query = form_decode(request.query);
  auto user_code = query.find("user_code");
  if (user_code == query.end() || user_code->second.empty()) {
    return html_reply(200, enter_code_html());
  }
  const PageView view = grants_.view(user_code->second, StubClock::now());
  return html_reply(view.state == PageState::unknown ? 404 : 200, view_html(view));
}

// A form without user_code is treated like an unknown code and gets a 404 page.
HttpReply WorkspaceStub::decide(const HttpRequest& request, Decision decision) {
  const auto form = form_decode(request.body);
  auto user_code = form.find("user_code");
  const PageView view = user_code == form.end()
                            ? PageView{}
                            : grants_.decide(user_code->second, decision, StubClock::now());
  if (view.state == PageState::unknown) return html_reply(404, view_html(view));
  // Post/redirect/get: reloading the result page does not post the decision again.
  HttpReply reply = respond(303, "text/plain; charset=utf-8", "see the device page\n");
  // The redirect carries the grant's stored XXXX-XXXX form rather than the submitted text, and the
  // lookup ignores case and dashes, so either form reaches the same grant.
  reply.response.headers.emplace_back("Location", see_device_page(view.user_code));
  return reply;
}
