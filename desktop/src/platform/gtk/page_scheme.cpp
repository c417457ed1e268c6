// The application's URI scheme: the embedded page files with the content security policy.
#include "page_scheme.h"

#include <string>

#include "core/app_config.h"
#include "platform/page_files.h"

namespace orvex::gtk {

namespace {

const PageFile* find_page_file(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : page_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             std::string_view body) {
  // The files are compiled in and live for the whole process: no copy is needed.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The bare MIME type: the page's files are UTF-8, the default for each kind. No "nosniff": with
  // it WebKit (2.50) refuses style sheets from a custom scheme whatever their type.
  const auto mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(app_config().content_security_policy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const PageFile* file = nullptr;
  if (uri != nullptr) {
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && page_host == host) file = find_page_file(g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  if (file == nullptr) {
    respond(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  respond(request, 200, page_content_type(file->path), file->content);
}

}  // namespace

std::string page_url(std::string_view entry) {
  std::string url(page_scheme);
  url += "://";
  url += page_host;
  url += '/';
  url += entry;
  return url;
}

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_page_address(std::string_view text) {
  GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ours = scheme != nullptr && host != nullptr &&
                    g_ascii_strcasecmp(scheme, std::string(page_scheme).c_str()) == 0 &&
                    page_host == host && g_uri_get_port(uri) == -1 &&
                    g_uri_get_userinfo(uri) == nullptr;
  g_uri_unref(uri);
  return ours;
}

}  // namespace orvex::gtk
