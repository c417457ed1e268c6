// The language every sentence the user reads is in: Chinese, the application's own, or English.
// Chosen once at start-up from the environment in gettext's order, without asking the C library
// (the locale need not be generated on the machine), and kept for the life of the process.
//
// Sentences are written in the code in Chinese, which is also the key of the English catalogue
// (po/en.po, compiled into the program): `tr` answers the sentence in the chosen language.
// Placeholders are "{}", filled in order by `fill`.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

enum class Language { chinese, english };

// `ORVEX_LANGUAGE` ("zh" or "en", for tests) first; then the locale gettext would use: the first of
// `LC_ALL`, `LC_MESSAGES` and `LANG` that is set, where "C" and "POSIX" mean Chinese and
// `LANGUAGE`, a list of preferences, is read before it otherwise. "zh…" is Chinese, "en…" English,
// anything else Chinese.
Language choose_language(const std::function<std::optional<std::string>(const char*)>& env);
Language language_from_environment();

// The process's language; Chinese until `set_language`.
Language current_language();
void set_language(Language language);

// "zh-CN" or "en": for the web view's preferred languages and the page's document.
std::string_view language_tag(Language language);

// The sentence in the current language; a sentence the catalogue does not have stays Chinese.
std::string tr(std::string_view chinese);
// `text` with each "{}" replaced by the next argument.
std::string fill(std::string_view text, std::initializer_list<std::string_view> arguments);

// The compiled English catalogue (generated from po/en.po): the translation of a Chinese sentence.
std::optional<std::string_view> english_of(std::string_view chinese);

}  // namespace orvex
