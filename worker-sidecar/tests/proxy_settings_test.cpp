// The worker's choice of proxy from the environment, as curl makes it: which variable wins, what
// no_proxy exempts, that loopback is never proxied, and that credentials stay out of every text.
#include "proxy_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentLookup lookup(const Environment& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// "direct", or "<variable> <display>" of the chosen proxy, or "error: ...".
std::string choice(const Environment& environment, std::string_view scheme, std::string_view host) {
  auto proxy = proxy_for(scheme, host, lookup(environment));
  if (!proxy) return "error: " + proxy.error();
  if (!*proxy) return "direct";
  return (*proxy)->variable + " " + (*proxy)->display;
}

TEST(ProxySettings, VariablesAreReadInCurlsOrder) {
  struct Case {
    const char* name;
    Environment environment;
    const char* scheme;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing set", {}, "https", "direct"},
      {"lower case before upper case",
       {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
       "https",
       "https_proxy http://lower:1"},
      {"upper case alone",
       {{"HTTPS_PROXY", "upper:3128"}},
       "https",
       "HTTPS_PROXY http://upper:3128"},
      {"an empty variable counts as unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:2"}},
       "https",
       "HTTPS_PROXY http://upper:2"},
      {"scheme variable before all_proxy",
       {{"all_proxy", "http://all:1"}, {"HTTPS_PROXY", "http://https:2"}},
       "https",
       "HTTPS_PROXY http://https:2"},
      {"all_proxy before ALL_PROXY",
       {{"all_proxy", "http://lower:1"}, {"ALL_PROXY", "http://upper:2"}},
       "https",
       "all_proxy http://lower:1"},
      {"ALL_PROXY alone",
       {{"ALL_PROXY", "http://all:8080/"}},
       "https",
       "ALL_PROXY http://all:8080"},
      {"http_proxy does not serve https", {{"http_proxy", "http://p:1"}}, "https", "direct"},
      {"http targets read http_proxy",
       {{"http_proxy", "http://p:1"}},
       "http",
       "http_proxy http://p:1"},
      {"upper-case HTTP_PROXY is ignored, as curl does",
       {{"HTTP_PROXY", "http://p:1"}},
       "http",
       "direct"},
      {"default port 1080",
       {{"https_proxy", "proxy.corp"}},
       "https",
       "https_proxy http://proxy.corp:1080"},
      {"IPv6 proxy",
       {{"https_proxy", "http://[fd00::1]:3128"}},
       "https",
       "https_proxy http://[fd00::1]:3128"},
      {"socks is not supported",
       {{"ALL_PROXY", "socks5://p:1080"}},
       "https",
       "error: ALL_PROXY names a socks5:// proxy; only http:// proxies are supported"},
      {"a broken port",
       {{"https_proxy", "http://p:99999"}},
       "https",
       "error: https_proxy is not a usable proxy address: the port is not a number from 1 to "
       "65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choice(c.environment, c.scheme, "www.orvex.app"), c.expected) << c.name;
  }
}

TEST(ProxySettings, LoopbackIsNeverProxied) {
  const Environment everything{
      {"https_proxy", "http://p:1"}, {"http_proxy", "http://p:1"}, {"ALL_PROXY", "http://p:1"}};
  for (const char* host : {"localhost", "LOCALHOST", "localhost.", "127.0.0.1", "127.1.2.3", "::1",
                           "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(choice(everything, "https", host), "direct") << host;
    EXPECT_EQ(choice(everything, "http", host), "direct") << host;
  }
  for (const char* host : {"localhost.example", "128.0.0.1", "::2", "mylocalhost"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(ProxySettings, NoProxyMatchesNamesTheirSubdomainsAndAddresses) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "www.orvex.app", true},
      {" * ", "10.0.0.1", true},
      {"orvex.app", "orvex.app", true},
      {"orvex.app", "www.orvex.app", true},
      {".orvex.app", "www.orvex.app", true},
      {".orvex.app", "orvex.app", true},
      {"orvex.app", "notorvex.app", false},
      {"orvex.app", "orvex.app.evil", false},
      {"ORVEX.app", "www.Orvex.APP", true},
      {"orvex.app.", "www.orvex.app", true},
      {"example.com, orvex.app ,other", "www.orvex.app", true},
      {"example.com,,other", "www.orvex.app", false},
      {"*.orvex.app", "www.orvex.app", false},  // "*" is only a wildcard on its own
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.0.0/16", "192.168.77.1", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::1", "[fd00::1]", true},
      {"10.0.0.0/8", "fd12::1", false},
      {"", "www.orvex.app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host), c.exempt)
        << "no_proxy \"" << c.no_proxy << "\", host " << c.host;
  }
  // no_proxy before NO_PROXY, like the proxy variables.
  EXPECT_EQ(
      choice(
          {{"https_proxy", "http://p:1"}, {"no_proxy", "other.example"}, {"NO_PROXY", "orvex.app"}},
          "https", "www.orvex.app"),
      "https_proxy http://p:1");
  EXPECT_EQ(
      choice({{"https_proxy", "http://p:1"}, {"NO_PROXY", "orvex.app"}}, "https", "www.orvex.app"),
      "direct");
}

TEST(ProxySettings, CredentialsBecomeBasicAuthorisationAndAreNeverShown) {
  auto proxy = proxy_for("https", "www.orvex.app",
                         lookup({{"HTTPS_PROXY", "http://jo%40corp:p%3Ass word@proxy:3128"}}));
  ASSERT_TRUE(proxy && *proxy);
  EXPECT_TRUE((*proxy)->has_credentials);
  // base64("jo@corp:p:ss word")
  EXPECT_EQ((*proxy)->authorization, "Basic am9AY29ycDpwOnNzIHdvcmQ=");
  EXPECT_EQ((*proxy)->display, "http://proxy:3128");

  auto broken = proxy_for("https", "www.orvex.app",
                          lookup({{"https_proxy", "http://user:secret%zz@proxy:3128"}}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("secret"), std::string::npos) << broken.error();
}

}  // namespace
