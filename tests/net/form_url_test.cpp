/*
 * Exercises form encoding and absolute URL parsing, which meet in append_query_pairs: it adds
 * form-encoded pairs to a URL that parse_absolute_url returned. The two write blanks differently,
 * + in form data and %20 in a parsed path or query, so an expected string depends on which side
 * wrote the text.
 */
#include <gtest/gtest.h>

#include "net/form.h"
#include "net/url.h"

namespace tidewell::net {
namespace {

TEST(FormEncoding, KeepsOnlyTheUnreservedSetAndWritesBlanksAsPlus) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"http://127.0.0.1:8793/callback", "http%3A%2F%2F127.0.0.1%3A8793%2Fcallback"},
      {"~!'()+&=%", "%7E%21%27%28%29%2B%26%3D%25"},
      {"\xC3\xA9\x01\xFF", "%C3%A9%01%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
  EXPECT_EQ(form_encode_pairs({{"scope", "openid email"}, {"state", "a/b"}, {"e", ""}}),
            "scope=openid+email&state=a%2Fb&e=");
}

TEST(FormEncoding, ReaderUndoesTheWriterAndToleratesMalformedInput) {
  // The pair with the empty name survives because it is written as =x%3Dy%26z, which is not an
  // empty piece. The values are valid UTF-8; a lone FF byte would not come back, since the reader
  // turns it into U+FFFD.
  FormPairs pairs{{"code", "4/0A b+c"}, {"state", "\xC3\xA9t\xC3\xA9"}, {"", "x=y&z"}};
  EXPECT_EQ(form_decode(form_encode_pairs(pairs)), pairs);

  FormPairs expected{{"a", ""}, {"b", "1=2"}, {"c", "%zz%4"}, {"d", "\xEF\xBF\xBD"}, {"x y", " "}};
  // Empty pieces between ampersands are dropped, a piece without = gets an empty value, and the
  // split is at the first =, so b=1=2 gives 1=2. Broken escapes such as %zz stay as text.
  EXPECT_EQ(form_decode("&a&&b=1=2&c=%zz%4&d=%FF&x+y=%20&"), expected);
  EXPECT_TRUE(form_decode("").empty());
}

TEST(AbsoluteUrl, ParsesAndNormalisesAsBrowsersDo) {
  struct Case {
    // The c of the non-ASCII host is spelled \x63 because a hex escape takes in all hex digits
    // that follow, so a plain c would become part of \xBC.
    std::string_view in, text;
    // The port in effect, not the one written: :443 vanishes from an https text yet is still
    // reported, and mailto, which has no default port, gives 0.
    std::uint16_t port;
  } cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth", "https://accounts.google.com/o/oauth2/v2/auth", 443},
      {"HTTPS://Login.MicrosoftOnline.COM:443", "https://login.microsoftonline.com/", 443},
      {"http://127.0.0.1:8793/callback?x=1#f", "http://127.0.0.1:8793/callback?x=1#f", 8793},
      {"  https://h/a/./b/../c d?q=a b\t", "https://h/a/c%20d?q=a%20b", 443},
      {"https:\\\\h\\p", "https://h/p", 443},
      {"https://user:pw@[::1]:8443/", "https://user:pw@[::1]:8443/", 8443},
      {"https://b\xC3\xBC\x63her.example/", "https://xn--bcher-kva.example/", 443},
      {"mailto:a@b.example", "mailto:a@b.example", 0},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error();
    EXPECT_EQ(url->text(), c.text) << c.in;
    EXPECT_EQ(url->effective_port(), c.port) << c.in;
  }
}

TEST(AbsoluteUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/o/oauth2/auth", "relative URL without a base"},
      {"accounts.google.com/auth", "relative URL without a base"},
      {"1http://x/", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://:443/", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:8a/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://300.1.1.1/", "invalid IPv4 address"},
      {"https://a<b/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.in);
    ASSERT_FALSE(url) << c.in << " gave " << url->text();
    EXPECT_EQ(url.error(), c.error) << c.in;
  }
}

TEST(AbsoluteUrl, QueryPairsGoAfterAnExistingQueryAndBeforeTheFragment) {
  auto url = parse_absolute_url("https://h/auth?tenant=x#frag");
  ASSERT_TRUE(url);
  append_query_pairs(*url, {{"redirect_uri", "http://127.0.0.1:1/cb"}, {"scope", "a b"}});
  EXPECT_EQ(url->text(), "https://h/auth?tenant=x&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb&scope=a+b#frag");

  auto bare = parse_absolute_url("https://h/auth");
  ASSERT_TRUE(bare);
  // With no query to extend, the pairs open one with ? instead of joining with &.
  append_query_pairs(*bare, {{"a", "1"}});
  EXPECT_EQ(bare->text(), "https://h/auth?a=1");
}

}  // namespace
}  // namespace tidewell::net
