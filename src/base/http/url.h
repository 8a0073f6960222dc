// URLs of endpoints and deep links: a strict parser for absolute URLs with an authority
// ("scheme://host..."), the escaping rules of query components and path segments, query
// strings, and joining paths onto a base URL.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::base {

// "localhost" (any case), 127.0.0.0/8 and ::1, with or without IPv6 brackets.
bool IsLoopbackHost(std::string_view host);

// Escapes for a query component: space becomes "+", all but letters, digits and "-_.~"
// become %XX.
std::string QueryEscape(std::string_view s);
// Escapes for one path segment: like QueryEscape but space is %20 and "$&+:=@" stay.
std::string PathEscape(std::string_view s);
// The reverses; "+" means space only in a query. Malformed escapes are errors.
Result<std::string> QueryUnescape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);

using QueryPair = std::pair<std::string, std::string>;

// "k=v&k2=v2" with each side query-escaped, in the given order.
std::string EncodeQuery(std::span<const QueryPair> pairs);
inline std::string EncodeQuery(std::initializer_list<QueryPair> pairs) {
  return EncodeQuery(std::span<const QueryPair>(pairs.begin(), pairs.size()));
}

// The values of a query string, in the order they were added.
class QueryValues {
 public:
  QueryValues() = default;
  QueryValues(std::initializer_list<QueryPair> pairs) : pairs_(pairs) {}

  void Add(std::string key, std::string value);
  // Replaces every value of key with this one.
  void Set(std::string key, std::string value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // The first value of key, "" when absent.
  std::string Get(std::string_view key) const;
  std::vector<std::string> GetAll(std::string_view key) const;
  const std::vector<QueryPair>& pairs() const { return pairs_; }

  // Sorted by key; the values of one key keep their order.
  std::string Encode() const;

 private:
  std::vector<QueryPair> pairs_;
};

// Splits on "&" and unescapes both sides; ";" as a separator is an error.
Result<QueryValues> ParseQuery(std::string_view raw);

struct Url {
  std::string scheme;     // lower case
  std::string userinfo;   // escaped as written; "" when absent
  std::string host;       // lower case; an IPv6 address without its brackets
  std::string port;       // decimal digits; "" when absent
  std::string path;       // escaped as written: "" or starting with "/"
  std::string raw_query;  // escaped, without the "?"
  std::string fragment;   // escaped, without the "#"

  // The host with brackets around an IPv6 address, and ":port" when there is one.
  std::string HostPort() const;
  // The path ("/" when empty) and the query, as sent in an HTTP request line.
  std::string RequestURI() const;
  // ParseQuery(raw_query).
  Result<QueryValues> Query() const;
  // The canonical text: lower-case scheme and host, empty query and fragment left out.
  std::string String() const;
};

// Rejects a missing scheme or host, characters a URL may not hold (spaces, controls,
// non-ASCII, quotes, backslashes...), malformed escapes and ports outside 1..65535 digits.
Result<Url> ParseURL(std::string_view text);

// The URL a reference (a redirect's Location) names from base: an absolute URL as it is, "//host/..."
// in base's scheme, "/path" on base's host, "?query" on base's path, anything else beside base's
// last path segment. Fails when base does not parse; the result is not checked.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// Appends the (escaped) elements to the base URL's path and resolves "." and ".." without
// climbing above the root; a trailing "/" on the last element is kept. Characters a path may
// not hold are escaped; query and fragment of the base are kept.
Result<Url> JoinPath(const Url& base, std::span<const std::string_view> elems);
Result<std::string> JoinPath(std::string_view base, std::span<const std::string_view> elems);
inline Result<std::string> JoinPath(std::string_view base,
                                    std::initializer_list<std::string_view> elems) {
  return JoinPath(base, std::span<const std::string_view>(elems.begin(), elems.size()));
}

}  // namespace ombrel::base
