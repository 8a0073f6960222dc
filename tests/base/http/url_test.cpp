#include "base/http/url.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

TEST(UrlTest, ParsesParts) {
  auto u = ParseURL("HTTPS://user:p%40ss@Api.Example.COM:8443/v1/a%2Fb/c?x=1&y=%20#frag/x?");
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:p%40ss");
  EXPECT_EQ(u->host, "api.example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/v1/a%2Fb/c");
  EXPECT_EQ(u->raw_query, "x=1&y=%20");
  EXPECT_EQ(u->fragment, "frag/x?");
  EXPECT_EQ(u->HostPort(), "api.example.com:8443");
  EXPECT_EQ(u->RequestURI(), "/v1/a%2Fb/c?x=1&y=%20");
  EXPECT_EQ(u->String(), "https://user:p%40ss@api.example.com:8443/v1/a%2Fb/c?x=1&y=%20#frag/x?");

  auto v6 = ParseURL("http://[::1]:49200/auth/callback?state=abc");
  ASSERT_TRUE(v6) << v6.error().Message();
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "49200");
  EXPECT_EQ(v6->HostPort(), "[::1]:49200");
  EXPECT_EQ(v6->String(), "http://[::1]:49200/auth/callback?state=abc");

  auto deep = ParseURL("ombrel://auth/handoff?source=copy");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->host, "auth");
  EXPECT_EQ(deep->path, "/handoff");
  EXPECT_EQ(deep->Query()->Get("source"), "copy");
}

TEST(UrlTest, CanonicalText) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://example.com", "http://example.com"},
      {"http://EXAMPLE.com/", "http://example.com/"},
      {"http://example.com/?", "http://example.com/"},
      {"http://example.com/#", "http://example.com/"},
      {"http://example.com?q=1", "http://example.com?q=1"},
      {"http://example.com/%7Euser/%e2%98%ba", "http://example.com/%7Euser/%e2%98%ba"},
      {"http://[FE80::1]:80/", "http://[fe80::1]:80/"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->String(), c.want) << c.in;
  }
}

TEST(UrlTest, RejectsMalformed) {
  for (const char* text : {"",
                           "example.com/path",
                           "/relative",
                           "://host",
                           "1http://host",
                           "ht tp://host",
                           "http:host",
                           "http:/host",
                           "http://",
                           "http:///path",
                           "http://host:/",
                           "http://host:0/",
                           "http://host:65536/",
                           "http://host:123456/",
                           "http://host:8a/",
                           "http://ho st/",
                           "http://host/a b",
                           " http://host/",
                           "http://host/\t",
                           "http://host/\x7f",
                           "http://host/é",
                           "http://host/a\\b",
                           "http://host/\"q\"",
                           "http://host/<x>",
                           "http://host/%",
                           "http://host/%4",
                           "http://host/%zz",
                           "http://host/?q=%g1",
                           "http://host/#a#b",
                           "http://host/?a={b}",
                           "http://[::1/",
                           "http://[::1]x/",
                           "http://[zz::1]/",
                           "http://ho%41st/",
                           "http://a@b@host/",
                           "http://host|x/"}) {
    EXPECT_FALSE(ParseURL(text)) << text;
  }
  EXPECT_EQ(ParseURL("example.com").error().Message(),
            "parse URL \"example.com\": missing protocol scheme");
  EXPECT_EQ(ParseURL("http://h/a b").error().Message(),
            "parse URL \"http://h/a b\": invalid character \" \"");
}

TEST(UrlTest, LoopbackHosts) {
  for (const char* h :
       {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "LocalHost", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  for (const char* h : {"", "128.0.0.1", "10.0.0.1", "::2", "localhost.example.com", "127.0.0",
                        "127.0.0.1.nip.io", "example.com", "[::1"}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

TEST(UrlTest, EscapingMatchesGo) {
  const std::string nasty = " ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'()*,;";
  const struct {
    std::string in, query, path;
  } cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"a/b+c", "a%2Fb%2Bc", "a%2Fb+c"},
      {"-_.~", "-_.~", "-_.~"},
      {nasty,
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%"
       "29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%"
       "3B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryUnescape(c.query).value(), c.in);
    EXPECT_EQ(PathUnescape(c.path).value(), c.in);
  }
  EXPECT_EQ(QueryUnescape("1%41%42%43").value(), "1ABC");
  EXPECT_EQ(QueryUnescape("%4a%6F").value(), "Jo");
  EXPECT_EQ(QueryUnescape("a+b%20c").value(), "a b c");
  EXPECT_EQ(PathUnescape("a+b%20c").value(), "a+b c");
  for (const char* bad : {"%", "%a", "%1", "123%45%6", "%zzzzz"}) {
    EXPECT_FALSE(QueryUnescape(bad)) << bad;
    EXPECT_FALSE(PathUnescape(bad)) << bad;
  }
  EXPECT_EQ(QueryUnescape("123%45%6").error().Message(), "invalid URL escape \"%6\"");
  EXPECT_EQ(QueryUnescape("%zzzzz").error().Message(), "invalid URL escape \"%zz\"");
}

TEST(UrlTest, QueryStrings) {
  EXPECT_EQ(EncodeQuery({{"trigger", "app start"}, {"a", "&"}}), "trigger=app+start&a=%26");
  // Sorted by key, values of one key in the order added.
  EXPECT_EQ((QueryValues{{"q", "puppies"}, {"oe", "utf8"}}).Encode(), "oe=utf8&q=puppies");
  EXPECT_EQ((QueryValues{{"q", "dogs"}, {"q", "&"}, {"q", "7"}}).Encode(), "q=dogs&q=%26&q=7");
  EXPECT_EQ((QueryValues{{"c", "c1"}, {"a", "a1"}, {"b", "b1"}, {"a", "a2"}, {"c", "c2"}}).Encode(),
            "a=a1&a=a2&b=b1&c=c1&c=c2");
  EXPECT_EQ(
      (QueryValues{{"a", "a"}, {"b", "b"}, {"c", "c"}, {"#", "#"}, {"&", "&"}, {"", ""}}).Encode(),
      "=&%23=%23&%26=%26&a=a&b=b&c=c");

  QueryValues v;
  v.Add("k", "1");
  v.Add("k", "2");
  v.Add("other", "x");
  EXPECT_EQ(v.Get("k"), "1");
  EXPECT_EQ(v.GetAll("k"), (std::vector<std::string>{"1", "2"}));
  v.Set("k", "3");
  EXPECT_EQ(v.GetAll("k"), (std::vector<std::string>{"3"}));
  v.Del("other");
  EXPECT_FALSE(v.Has("other"));
  EXPECT_EQ(v.Get("missing"), "");

  auto parsed = ParseQuery("state=a%2Bb&empty=&bare&x=1+2&&state=second");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->pairs(),
            (std::vector<QueryPair>{
                {"state", "a+b"}, {"empty", ""}, {"bare", ""}, {"x", "1 2"}, {"state", "second"}}));
  EXPECT_EQ(ParseQuery("a=1;b=2").error().Message(), "invalid semicolon separator in query");
  EXPECT_FALSE(ParseQuery("a=%zz"));
}

TEST(UrlTest, JoinPathLikeGo) {
  const struct {
    const char* base;
    std::vector<std::string_view> elems;
    const char* want;
  } cases[] = {
      {"https://go.googlesource.com", {"go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/a/b/c", {"../../../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/", {"../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com", {"../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com",
       {"../go", "../../go", "../../../go"},
       "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/../go", {}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/", {"./go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com//", {"/go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com//",
       {"/go", "a", "b", "c"},
       "https://go.googlesource.com/go/a/b/c"},
      {"https://go.googlesource.com", {"go/"}, "https://go.googlesource.com/go/"},
      {"https://go.googlesource.com", {"go//"}, "https://go.googlesource.com/go/"},
      {"https://go.googlesource.com", {}, "https://go.googlesource.com/"},
      {"https://go.googlesource.com/", {}, "https://go.googlesource.com/"},
      {"https://go.googlesource.com/a%2fb", {"c"}, "https://go.googlesource.com/a%2fb/c"},
      {"https://go.googlesource.com/a%2fb", {"c%2fd"}, "https://go.googlesource.com/a%2fb/c%2fd"},
      {"https://go.googlesource.com/a/b", {"/go"}, "https://go.googlesource.com/a/b/go"},
      // Our own: endpoint bases with a query, and elements needing escapes.
      {"https://api.example.com/v1?x=1",
       {"notifications", "seen"},
       "https://api.example.com/v1/notifications/seen?x=1"},
      {"https://api.example.com/functions/v1/",
       {"a b", "é?#"},
       "https://api.example.com/functions/v1/a%20b/%C3%A9%3F%23"},
  };
  for (const auto& c : cases) {
    auto got = JoinPath(c.base, c.elems);
    ASSERT_TRUE(got) << c.base << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.base << " + " << testing::PrintToString(c.elems);
  }
  EXPECT_FALSE(JoinPath("not a url", {"x"}));
  EXPECT_FALSE(JoinPath("https://h/", {"100%"}));
}

}  // namespace
}  // namespace ombrel::base
