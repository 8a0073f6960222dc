#include "base/http_message.h"

#include <algorithm>

#include "base/version.h"

namespace ombrel::base {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string FirstValue(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (HeaderNameEquals(h.name, name)) return h.value;
  }
  return "";
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string HttpResponse::Header(std::string_view name) const { return FirstValue(headers, name); }

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const HttpHeader& h : headers) {
    if (HeaderNameEquals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool HttpResponse::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return HeaderNameEquals(h.name, name); });
}

void HttpRequest::AddHeader(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
}

void HttpRequest::SetHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return HeaderNameEquals(h.name, name); });
  AddHeader(std::move(name), std::move(value));
}

std::string HttpRequest::Header(std::string_view name) const { return FirstValue(headers, name); }

void SetOmbrelUserAgent(HttpRequest& req) {
  req.SetHeader("User-Agent", std::string(kOmbrelUserAgent));
}

void SetAppVersion(HttpRequest& req, std::string_view header) {
  req.SetHeader(std::string(header), std::string(VersionForWire()));
}

const Error& BodyTooLarge() {
  static const Error e = Error::New("response body too large");
  return e;
}

}  // namespace ombrel::base
