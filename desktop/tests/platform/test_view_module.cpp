// A stand-in for the web-view module: a table of the version it was built with and no views. Built
// twice, as this program's release and as another one.
#include "web_view_module.h"

namespace {

orvex::gtk::WebView* no_view(const orvex::gtk::WebViewOptions&, orvex::gtk::WebViewEvents&) {
  return nullptr;
}

const orvex::gtk::WebViewModule table{TEST_MODULE_VERSION, &no_view};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvex::gtk::WebViewModule*
orvex_web_view_module() {
  return &table;
}
