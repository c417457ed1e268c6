// The web-view module: a WebKitGTK view with its own ephemeral context, serving the compiled-in
// page from the application's scheme, with the page shell injected and the bridge's message
// handler registered; see web_view_module.h. Built as a shared module the program loads on demand.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "core/app_config.h"
#include "page_bridge.h"
#include "page_scheme.h"
#include "web_view_module.h"

namespace orvex::gtk {

namespace {

class WebKitView final : public WebView {
 public:
  WebKitView(const WebViewOptions& options, WebViewEvents& events);
  ~WebKitView() override;

  GtkWidget* widget() override { return GTK_WIDGET(view_); }
  void load_page() override;
  void reload() override { webkit_web_view_reload(view_); }
  void evaluate(std::string_view script) override;

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

  WebViewEvents& events_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

WebKitView::WebKitView(const WebViewOptions& options, WebViewEvents& events) : events_(events) {
  const auto& config = app_config();

  // Ephemeral: the page keeps nothing on disk, and the view needs no cache folders.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The program chose the language at start-up and left it here; the page follows the view's
  // preferred language (navigator.language), and so does Accept-Language.
  const char* language = g_getenv("ORVEX_LANGUAGE");
  const char* preferred[] = {language != nullptr && g_str_equal(language, "en") ? "en" : "zh-CN",
                             nullptr};
  webkit_web_context_set_preferred_languages(context_, preferred);
  register_page_scheme(context_);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&WebKitView::on_automation_started),
                     this);
  }

  content_ = webkit_user_content_manager_new();
  const std::string shell(page_shell_script());
  WebKitUserScript* script =
      webkit_user_script_new(shell.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before registering, so no message can arrive unheard.
  g_signal_connect(content_, "script-message-received::orvex",
                   G_CALLBACK(&WebKitView::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "orvex");

  WebKitSettings* settings = webkit_settings_new();
  // A static status page draws the same without compositing, and the web process needs far less
  // memory for it.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.debug_console);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(settings);

  const auto* rgba = config.window.background_rgba;
  const GdkRGBA background{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebKitView::on_web_process_terminated), this);
  // A status page has no use for the browser's context menu (reload, back, inspect).
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The page needs no device, location or notification access: refuse every request.
  g_signal_connect(
      view_, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  gtk_widget_show(GTK_WIDGET(view_));
}

WebKitView::~WebKitView() {
  // Nothing may reach the program once it let go of the view; the end of the web process that
  // follows is this view's own doing.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, "orvex");
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebKitView::load_page() {
  webkit_web_view_load_uri(view_, page_url(app_config().window.url).c_str());
}

void WebKitView::evaluate(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  if (text == nullptr) return;
  self->events_.page_message(text);
  g_free(text);
}

void WebKitView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->events_.page_committed();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->events_.page_loaded();
  }
}

gboolean WebKitView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The bridge's message handler is visible to every frame: only the app's own origin loads.
      if (uri != nullptr && is_page_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void WebKitView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static_cast<WebKitView*>(data)->events_.page_crashed();
}

void WebKitView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app_config().package_name).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(app_config().version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one view there is; it never gets a second one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<WebKitView*>(self)->view_;
                   }),
                   data);
}

WebView* create_view(const WebViewOptions& options, WebViewEvents& events) {
  return new WebKitView(options, events);
}

constexpr WebViewModule module{web_view_module_version, &create_view};

}  // namespace

}  // namespace orvex::gtk

extern "C" __attribute__((visibility("default"))) const orvex::gtk::WebViewModule*
orvex_web_view_module() {
  return &orvex::gtk::module;
}
