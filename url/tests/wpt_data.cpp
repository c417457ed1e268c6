#include "wpt_data.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace orvex::url::testing {
namespace {

int escaped_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  return std::stoi(text.substr(at + 2, 4), nullptr, 16);
}

// Some inputs hold lone UTF-16 surrogates, which a browser turns into U+FFFD before parsing;
// the JSON reader rejects them, so they are replaced here the same way.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const int unit = escaped_unit(text, i);
    if (unit < 0) {  // another escape: copy it whole so "\\u" is not misread
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = high ? escaped_unit(text, i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

}  // namespace

nlohmann::json load_wpt_json(const std::string& name) {
  const std::string path = std::string(ORVEX_WPT_URL_DIR) + "/" + name;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

void print_pass_count(const std::string& what, std::size_t passed, std::size_t total,
                      std::size_t known) {
  std::cout << "[ counts   ] " << what << ": " << passed << " of " << total << " cases pass";
  if (known != 0) std::cout << " (" << known << " known differences)";
  std::cout << std::endl;
}

}  // namespace orvex::url::testing
