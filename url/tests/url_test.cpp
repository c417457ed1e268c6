// The Url record and its API beyond the conformance data: what the application reads from a
// parsed URL (scheme, host, effective port, path, query) and how values behave.
#include "url/url.h"

#include <gtest/gtest.h>

#include "url/form_urlencoded.h"

namespace orvex::url {
namespace {

TEST(Url, CallbackComponentsAreNormalised) {
  // The scheme is lower-cased, but this scheme has no special parsing rules.
  const auto url = parse("ORVEX://Auth/callback?token=a%20b&next=%2F");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "orvex");
  EXPECT_FALSE(url->is_special());
  // A non-special URL keeps its opaque host as written, case included.
  EXPECT_EQ(url->host_kind(), HostKind::opaque);
  EXPECT_EQ(url->host_text(), "Auth");
  EXPECT_EQ(url->path(), "/callback");
  // The query is stored still percent-encoded; decoding happens only in the form parser, where
  // "%20" becomes a space and "%2F" a slash.
  EXPECT_EQ(url->query(), "token=a%20b&next=%2F");
  EXPECT_EQ(parse_form_urlencoded(*url->query()),
            (std::vector<FormPair>{{"token", "a b"}, {"next", "/"}}));
}

TEST(Url, PathAndHostShapesThatLookAlike) {
  struct Case {
    const char* input;
    std::optional<std::string_view> host;
    std::string_view path;
    bool opaque;
  };
  // Only "//" after the colon starts an authority; with no slash the rest is an opaque path, and a
  // single slash gives a hierarchical path with no host.
  const Case cases[] = {
      {"orvex://auth/callback/", "auth", "/callback/", false},
      {"orvex:auth/callback", std::nullopt, "auth/callback", true},
      {"orvex:/auth/callback", std::nullopt, "/auth/callback", false},
      {"orvex:///callback", "", "/callback", false},
      {"file:///tmp/x", "", "/tmp/x", false},
      {"mailto:someone@example.com", std::nullopt, "someone@example.com", true},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->host_text(), c.host) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_EQ(url->has_opaque_path(), c.opaque) << c.input;
  }
}

TEST(Url, EffectivePortFallsBackToTheSchemeDefault) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> explicit_port;
    std::optional<std::uint16_t> effective;
  };
  const Case cases[] = {
      {"https://h/", std::nullopt, 443},
      {"https://h:443/", std::nullopt, 443},
      {"https://h:8443/", 8443, 8443},
      {"http://h:0/", 0, 0},
      {"ws://h/", std::nullopt, 80},
      {"ftp://h:21/", std::nullopt, 21},
      {"file:///x", std::nullopt, std::nullopt},
      {"orvex://h:80/", 80, 80},
      {"orvex://h/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->port_number(), c.explicit_port) << c.input;
    EXPECT_EQ(url->effective_port(), c.effective) << c.input;
  }
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("file"), std::nullopt);
  // The lookup matches lower-case schemes only, so callers pass the scheme as parse() stores it.
  EXPECT_EQ(default_port("HTTP"), std::nullopt) << "schemes are compared after lower-casing";
}

TEST(Url, QueryAndFragmentDistinguishAbsentFromEmpty) {
  const auto empty = parse("https://h/p?#");
  ASSERT_TRUE(empty);
  // "?" and "#" with nothing after them give empty values, not absent ones, and href keeps both
  // marks; search() and hash() are "" in both cases.
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "https://h/p?#");

  const auto absent = parse("https://h/p");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->query(), std::nullopt);
  EXPECT_EQ(absent->fragment(), std::nullopt);
}

TEST(Url, RelativeReferencesResolveAgainstAParsedBase) {
  const auto base = parse("https://user:pw@example.com:8443/a/b/c?q#f");
  ASSERT_TRUE(base);
  // "../" from the base path /a/b/c drops "c" and "b", giving /a/d; the query is replaced by the
  // reference's.
  EXPECT_EQ(parse("../d?x", &*base)->href(), "https://user:pw@example.com:8443/a/d?x");
  // A scheme-relative reference replaces the whole authority, so the base's user, password and
  // port go too.
  EXPECT_EQ(parse("//other/", &*base)->href(), "https://other/");
  EXPECT_EQ(parse("#g", &*base)->href(), "https://user:pw@example.com:8443/a/b/c?q#g");
  // An empty reference keeps everything of the base except its fragment.
  EXPECT_EQ(parse("", &*base)->href(), "https://user:pw@example.com:8443/a/b/c?q");
  // A base that is itself not a URL makes the parse fail, as does a relative reference with no
  // base.
  EXPECT_FALSE(parse("x", "not a base"));
  EXPECT_FALSE(parse("x"));
}

TEST(Url, CopiesOwnTheirText) {
  std::optional<Url> copy;
  {
    const auto original = parse("https://example.com:1234/path?query#frag");
    ASSERT_TRUE(original);
    // The original is destroyed at the end of this block, so the reads below pass only if the copy
    // holds its own text.
    copy = *original;
  }
  EXPECT_EQ(copy->hostname(), "example.com");
  EXPECT_EQ(copy->port(), "1234");
  EXPECT_EQ(copy->search(), "?query");
  EXPECT_EQ(copy->origin(), "https://example.com:1234");
}

TEST(Url, IllFormedUtf8IsReadAsReplacementCharacters) {
  const auto path =
      parse(std::string("https://h/a\xFF"
                        "b"));
  ASSERT_TRUE(path);
  // The stray byte is read as U+FFFD, whose UTF-8 bytes EF BF BD are then percent-encoded in the
  // path.
  EXPECT_EQ(path->pathname(), "/a%EF%BF%BDb");
  // In a domain, U+FFFD is not allowed by UTS #46.
  EXPECT_FALSE(
      parse(std::string("https://a\xFF"
                        "b/")));
  // Percent-decoding a domain yields the same ill-formed byte, so it fails the same way.
  EXPECT_FALSE(parse("https://a%FFb/"));
}

TEST(Url, HostsOfEveryKind) {
  struct Case {
    const char* input;
    HostKind kind;
    std::string_view host;
  };
  const Case cases[] = {
      {"http://EXAMPLE.com./", HostKind::domain, "example.com."},
      {"http://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://4294967295/", HostKind::ipv4, "255.255.255.255"},
      {"http://[0:0:0:0:0:ffff:1.2.3.4]/", HostKind::ipv6, "[::ffff:102:304]"},
      {"http://[1:0:0:2:0:0:0:3]/", HostKind::ipv6, "[1:0:0:2::3]"},
      {"sc://%C3%A9x/", HostKind::opaque, "%C3%A9x"},
      {"sc:///", HostKind::empty, ""},
      {"file://localhost/x", HostKind::empty, ""},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->hostname(), c.host) << c.input;
  }
  // Refused: a value above 2^32-1, five IPv4 parts, two "::", a space in either host kind, a host
  // that decodes to U+0000, and an empty host before a port.
  for (const char* bad : {"http://4294967296/", "http://1.2.3.4.5/", "http://[::1::]/",
                          "http://a b/", "sc://a b/", "http://%00/", "http://:80/"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvex::url
