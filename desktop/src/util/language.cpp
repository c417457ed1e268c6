// The language of the user's sentences; see language.h.
#include "util/language.h"

#include <atomic>
#include <cstdlib>

namespace orvex {

namespace {

// Relaxed ordering suffices: the atomic holds one enum value and orders no other data, so `tr`
// answers Chinese until `set_language` stores another.
std::atomic<Language> chosen{Language::chinese};

// Only the prefix counts: "zh_TW.UTF-8" is Chinese and "english" English; an empty name or "de_DE"
// gives nothing, and the callers fall back to Chinese.
std::optional<Language> language_of(std::string_view name) {
  if (name.starts_with("zh")) return Language::chinese;
  if (name.starts_with("en")) return Language::english;
  return std::nullopt;
}

bool is_c_locale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("POSIX.");
}

}  // namespace

Language choose_language(const std::function<std::optional<std::string>(const char*)>& env) {
  const auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    // An empty variable counts as unset, so LC_ALL="" lets the search go on to LC_MESSAGES.
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (auto forced = set("ORVEX_LANGUAGE")) return language_of(*forced).value_or(Language::chinese);
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = set(name))) break;
  }
  // gettext reads no preference list for the C locale, nor with no locale at all.
  if (!locale || is_c_locale(*locale)) return Language::chinese;
  // Example: LANGUAGE="fr:en_GB" with LANG="de_DE.UTF-8" skips "fr" and answers English at
  // "en_GB"; empty entries, as in "::en", are skipped the same way.
  if (auto preferences = set("LANGUAGE")) {
    std::string_view rest = *preferences;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (auto language = language_of(rest.substr(0, colon))) return *language;
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  return language_of(*locale).value_or(Language::chinese);
}

Language language_from_environment() {
  return choose_language([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

Language current_language() { return chosen.load(std::memory_order_relaxed); }

void set_language(Language language) { chosen.store(language, std::memory_order_relaxed); }

std::string_view language_tag(Language language) {
  return language == Language::english ? "en" : "zh-CN";
}

std::string tr(std::string_view chinese) {
  if (current_language() == Language::english) {
    if (auto english = english_of(chinese)) return std::string(*english);
  }
  return std::string(chinese);
}

// Surplus holes keep their "{}" and surplus arguments are dropped: fill("{} of {}", {"3"}) gives
// "3 of {}". Inserted text is never searched again.
std::string fill(std::string_view text, std::initializer_list<std::string_view> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (std::size_t at = 0; at < text.size();) {
    const auto hole = text.find("{}", at);
    if (hole == std::string_view::npos || next == arguments.end()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, hole - at));
    out.append(*next++);
    at = hole + 2;
  }
  return out;
}

}  // namespace orvex
