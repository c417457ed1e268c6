#include "environment/url_policy.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

constexpr std::string_view service = "https://www.orvex.app";
const std::optional<std::string> allowed;
const std::optional<std::string> invalid = std::string(invalid_url_text);
const std::optional<std::string> blocked = std::string(blocked_url_text);

TEST(EnsureAllowedUrl, AppliesTheFixedHostAndSameOriginRules) {
  struct Case {
    std::string_view address;
    std::string_view base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Fixed hosts over https, whatever the port, user information, path, query or fragment.
      {"https://www.orvex.app", service, allowed},
      {"https://orvex.app/device?code=AB#x", "http://127.0.0.1:1", allowed},
      {"HTTPS://WWW.Orvex.APP/a", "::not a base::", allowed},
      {"https://www.orvex.app:8443/device", "http://127.0.0.1:1", allowed},
      // A user name or password refuses the link, whatever rule it would pass.
      {"https://user:secret@orvex.app/", service, blocked},
      {"https://evil.example%2f@www.orvex.app/", service, blocked},
      {"https://:pass@www.orvex.app/", service, blocked},
      {"http://user@127.0.0.1:5173/", "http://127.0.0.1:5173", blocked},
      {"https://@www.orvex.app/", service, allowed},
      // http on a fixed host only through the same-origin rule.
      {"http://www.orvex.app/", service, blocked},
      {"http://www.orvex.app:80/x", "http://www.orvex.app", allowed},
      {"http://www.orvex.app:8080/x", "http://www.orvex.app", blocked},
      // A link without a path ending a sentence: its host keeps the full stop.
      {"https://www.orvex.app.", service, blocked},
      {"https://www.orvex.app/device.", service, allowed},
      // Look-alike hosts.
      {"https://evil.example/", service, blocked},
      {"https://orvex.app.evil.example/", service, blocked},
      {"https://evilorvex.app/", service, blocked},
      {"https://sub.orvex.app/", service, blocked},
      // Loopback development addresses: scheme, host and effective port must all match the base.
      {"http://127.0.0.1:5173/app", service, blocked},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173", allowed},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/api/v1?x=1", allowed},
      {"http://127.0.0.1:5174/app", "http://127.0.0.1:5173", blocked},
      {"https://127.0.0.1:5173/app", "http://127.0.0.1:5173", blocked},
      {"http://localhost:5173/app", "http://127.0.0.1:5173", blocked},
      {"http://127.0.0.1:80/x", "http://127.0.0.1", allowed},
      {"http://127.0.0.1/x", "http://127.0.0.1:8080", blocked},
      {"https://[::1]:8443/", "https://[0:0::1]:8443", allowed},
      // A base that does not parse leaves only the fixed-host rule.
      {"http://127.0.0.1:5173/", "127.0.0.1:5173", blocked},
      // So does a base that is not an http or https address with a host: with it the same-origin
      // rule would pass every address of its scheme.
      {"file:///etc/passwd", "file:///srv/api", blocked},
      {"file://host/share", "file://host/api", blocked},
      {"javascript:alert(1)", "javascript:void(0)", blocked},
      {"data:text/html,<script>x</script>", "data:,", blocked},
      {"foo://h:1/x", "foo://h:1/api", blocked},
      {"https://www.orvex.app/device", "file:///srv/api", allowed},
      // Other schemes.
      {"javascript:alert(1)", service, blocked},
      {"mailto:help@orvex.app", service, blocked},
      {"file:///etc/passwd", service, blocked},
      // Not absolute URLs.
      {"www.orvex.app", service, invalid},
      {"/device", service, invalid},
      {"", service, invalid},
      {"https://", service, invalid},
      {"https://exa mple.com/", service, invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ensure_allowed_url(c.address, c.base), c.expected)
        << c.address << " against " << c.base;
  }
}

TEST(FindAllowedUrl, AnswersTheFirstAllowedTokenInItsNormalisedForm) {
  struct Case {
    std::string_view text;
    std::string_view base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Open this link to connect: https://www.orvex.app/device?code=AB-CD", service,
       "https://www.orvex.app/device?code=AB-CD"},
      {"https://evil.example/x then https://orvex.app/ok", service, "https://orvex.app/ok"},
      {"https://orvex.app/first https://orvex.app/second", service, "https://orvex.app/first"},
      {"HTTPS://WWW.ORVEX.APP/a/../device", service, "https://www.orvex.app/device"},
      {"approve at http://127.0.0.1:8787/device/X", "http://127.0.0.1:8787",
       "http://127.0.0.1:8787/device/X"},
      {"approve at http://127.0.0.1:8787/device/X", service, std::nullopt},
      // Unicode white space separates tokens: ideographic space, no-break space, tab, CR.
      {"链接：\u3000https://orvex.app/x\u00A0下一步", service, "https://orvex.app/x"},
      {"\thttps://orvex.app/x\r", service, "https://orvex.app/x"},
      {"see https://www.orvex.app.", service, std::nullopt},
      {"see https://www.orvex.app/device.", service, "https://www.orvex.app/device."},
      {"no link here", service, std::nullopt},
      {"", service, std::nullopt},
      {"   ", service, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_allowed_url(c.text, c.base);
    EXPECT_EQ(found ? std::optional<std::string>(found->href()) : std::nullopt, c.expected)
        << c.text;
  }
}

}  // namespace
}  // namespace orvex
