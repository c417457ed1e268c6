/*
 * Tests how the language is chosen from environment variables, and the translation helpers tr,
 * fill and language_tag.
 */
#include "util/language.h"

#include <gtest/gtest.h>

#include <map>

namespace orvex {
namespace {

// The table shows the rules. ORVEX_LANGUAGE wins. Otherwise LC_ALL, then LC_MESSAGES, then LANG
// are tried, skipping empty values. A LANGUAGE list is read for its first en or zh entry only when
// such a locale is set and is not C. Anything but English, C and POSIX included, gives Chinese.
TEST(Language, ChosenInGettextsOrderAndChineseUnlessEnglishIsAsked) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    Language expected;
  };
  const Case cases[] = {
      {{}, Language::chinese},
      {{{"LANG", "en_US.UTF-8"}}, Language::english},
      {{{"LANG", "zh_CN.UTF-8"}}, Language::chinese},
      {{{"LANG", "de_DE.UTF-8"}}, Language::chinese},
      {{{"LANG", "C"}}, Language::chinese},
      {{{"LANG", "C.UTF-8"}}, Language::chinese},
      {{{"LANG", "POSIX"}}, Language::chinese},
      // Not generated on this machine: only the variables count.
      {{{"LANG", "en_GB.ISO-8859-15"}}, Language::english},
      {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, Language::english},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}}, Language::chinese},
      {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, Language::english},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en:zh"}}, Language::english},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN"}}, Language::chinese},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de"}}, Language::english},
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, Language::chinese},  // gettext ignores it for C
      {{{"LANGUAGE", "en"}}, Language::chinese},
      {{{"LANG", "zh_CN.UTF-8"}, {"ORVEX_LANGUAGE", "en"}}, Language::english},
      {{{"LANG", "en_US.UTF-8"}, {"ORVEX_LANGUAGE", "zh"}}, Language::chinese},
  };
  for (const auto& c : cases) {
    // The lambda stands in for getenv and answers only the case's variables, so the real
    // environment plays no part.
    const auto chosen = choose_language([&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    std::string described;
    // Lists the case's variables in the failure message.
    for (const auto& [name, value] : c.env) described += name + "=" + value + " ";
    EXPECT_EQ(chosen, c.expected) << described;
  }
}

TEST(Language, SentencesFollowTheChosenLanguage) {
  EXPECT_EQ(tr("退出"), "退出");
  // The language is process-wide state; the test sets Chinese back at its end, so later tests
  // start from Chinese.
  set_language(Language::english);
  EXPECT_EQ(tr("退出"), "Quit");
  // Arguments fill the {} holes in order, and a filled sentence can itself be an argument.
  EXPECT_EQ(
      fill(tr("本地助手意外退出（{}），正在重新启动。"), {fill(tr("被信号 {} 结束"), {"SIGKILL"})}),
      "The local assistant quit unexpectedly (ended by signal SIGKILL). Restarting it.");
  EXPECT_EQ(tr("不在目录里的句子"), "不在目录里的句子") << "no translation: the Chinese stays";
  EXPECT_EQ(language_tag(current_language()), "en");
  set_language(Language::chinese);
  EXPECT_EQ(tr("退出"), "退出");
  EXPECT_EQ(fill("{} and {}", {"a"}), "a and {}") << "a missing argument leaves its hole";
}

}  // namespace
}  // namespace orvex
