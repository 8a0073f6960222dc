// The browser sign-in's stateless helpers: random values, addresses, deep links, the callback
// page and the guard of the callback server.
#include <nlohmann/json.hpp>

#include "app/auth/api/base_url.h"
#include "app/auth/signin/oauth.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {


// Trimmed of white space, then of surrounding quotes (a shell or a browser may leave them).
std::string DeepLinkText(std::string_view arg) {
  std::string s = base::TrimmedUnicode(arg);
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  return s.substr(b, e - b);
}

// An "ombrel://auth<path>" link without port or user information.
std::optional<base::Url> AccountLink(const std::string& text, std::string_view path) {
  if (text.empty()) return std::nullopt;
  auto url = base::ParseURL(text);
  if (!url) return std::nullopt;
  if (url->scheme != "ombrel" || url->host != "auth" || !url->port.empty() ||
      !url->userinfo.empty() || url->path != path) {
    return std::nullopt;
  }
  return *url;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// A query whose keys come out sorted; none when base does not parse.
std::optional<std::string> WithQuery(const std::string& base,
                                     std::initializer_list<base::QueryPair> members) {
  auto url = base::ParseURL(base);
  if (!url) return std::nullopt;
  base::QueryValues q;
  if (!url->raw_query.empty()) {
    auto parsed = base::ParseQuery(url->raw_query);
    if (!parsed) return std::nullopt;
    q = *parsed;
  }
  for (const auto& [k, v] : members) q.Set(k, v);
  url->raw_query = q.Encode();
  std::string text = url->String();
  if (!base::ParseURL(text)) return std::nullopt;
  return text;
}

}  // namespace

const base::Error& errOAuthFlowSuperseded() {
  static const base::Error e = base::Error::New("oauth flow was superseded");
  return e;
}
const base::Error& errBrowserHandoffCannotReplace() {
  static const base::Error e =
      base::Error::New("browser handoff cannot replace an authenticated account");
  return e;
}
const base::Error& errBrowserHandoffAwaitsFirstStart() {
  static const base::Error e = base::Error::New("browser handoff awaits first start confirmation");
  return e;
}
const base::Error& errBrowserHandoffAccountConfirmation() {
  static const base::Error e = base::Error::New("browser handoff account confirmation declined");
  return e;
}
const base::Error& errBrowserHandoffSessionIdentity() {
  static const base::Error e = base::Error::New("browser handoff session identity changed");
  return e;
}

std::string BrowserHandoffAccountJson(const BrowserHandoffAccount& a) {
  base::JsonWriter w;
  w.BeginObject()
      .BoolField("pending", a.Pending)
      .StringField("email", a.Email, base::kOmitEmpty)
      .StringField("name", a.Name, base::kOmitEmpty)
      .EndObject();
  return w.Finish().value_or("{}");
}

base::Result<std::string> newOAuthState(base::RandomSource& random) {
  std::string bytes = TRY(random.Bytes(32));
  return "v2." + base::Base64RawUrlEncode(bytes);
}

base::Result<OAuthPKCE> newOAuthPKCE(base::RandomSource& random) {
  std::string bytes = TRY(random.Bytes(32));
  OAuthPKCE p;
  p.verifier = base::Base64RawUrlEncode(bytes);
  p.challenge = base::Base64RawUrlEncode(base::DigestBytes(base::Sha256(p.verifier)));
  return p;
}

std::string buildOAuthDesktopStartURL(std::string_view base_url, std::string_view provider,
                                      std::string_view state) {
  const std::string base = normalizeAPIBaseURL(base_url);
  const std::string escaped = base::PathEscape(provider);
  if (auto url = WithQuery(base + "/v1/auth/desktop/start/" + escaped,
                           {{"state", std::string(state)}})) {
    return *url;
  }
  return fmt::format("{}/v1/auth/desktop/start/{}?state={}", base, escaped,
                     base::QueryEscape(state));
}

std::string buildBrowserHandoffAuthorizationURL(std::string_view base_url, std::string_view state,
                                                std::string_view challenge,
                                                std::string_view source) {
  const std::string base = normalizeAPIBaseURL(base_url);
  // The challenge is the S256 form; the method says so, as RFC 7636 asks of every other
  // method than "plain".
  if (auto url = WithQuery(base + "/v1/auth/browser/authorize",
                           {{"state", std::string(state)},
                            {"code_challenge", std::string(challenge)},
                            {"code_challenge_method", "S256"},
                            {"source", std::string(source)}})) {
    return *url;
  }
  return fmt::format(
      "{}/v1/auth/browser/authorize?state={}&code_challenge={}&code_challenge_method=S256&"
      "source={}",
      base, base::QueryEscape(state), base::QueryEscape(challenge), base::QueryEscape(source));
}

std::optional<std::string> oauthLoopbackURLFromDeepLink(std::string_view arg, uint16_t port) {
  auto url = AccountLink(DeepLinkText(arg), "/callback");
  if (!url) return std::nullopt;
  auto query = url->Query();
  if (!query || auth_text::Blank(query->Get("state"))) return std::nullopt;
  std::string out = fmt::format("http://127.0.0.1:{}{}", port, kOAuthCallbackPath);
  if (!url->raw_query.empty()) out += "?" + url->raw_query;
  return out;
}

std::optional<std::string> browserHandoffSourceFromDeepLink(std::string_view arg) {
  const std::string text = DeepLinkText(arg);
  if (text.empty() || text.size() > 256) return std::nullopt;
  if (text.find('#') != std::string::npos) return std::nullopt;
  auto url = AccountLink(text, "/handoff");
  if (!url || !url->fragment.empty()) return std::nullopt;
  auto query = url->Query();
  if (!query || query->pairs().size() != 1 || query->pairs()[0].first != "source") {
    return std::nullopt;
  }
  std::string source = base::TrimmedUnicode(query->pairs()[0].second);
  if (source != "copy" && source != "email" && source != "website") return std::nullopt;
  return source;
}

std::string browserHandoffAccountLabel(const desktopAuthTicketExchangeResult& r) {
  std::string raw = auth_text::FirstNonBlank(r.User.email, r.User.name);
  std::string label;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !label.empty()) label += ' ';
    space = false;
    label += c;
  }
  // The first 120 characters, not bytes: a cut never splits a UTF-8 sequence.
  size_t chars = 0, i = 0;
  for (; i < label.size(); ++i) {
    if ((static_cast<unsigned char>(label[i]) & 0xC0) != 0x80 && ++chars > 120) break;
  }
  label.resize(i);
  return label.empty() ? "the account selected in your browser" : label;
}

bool browserHandoffDialogChoiceAccepted(std::string_view answer) {
  return answer == "Sign in" || answer == "Yes";
}

base::Error parseOAuthErrorResponse(int status, std::string_view body) {
  auto doc = base::ParseJson(body);
  if (doc.is_object()) {
    auto text = [&](const char* key) -> std::string {
      auto it = doc.find(key);
      return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
    };
    if (std::string e = text("error"); !e.empty()) return base::Error::New(e);
    if (std::string m = text("message"); !m.empty()) return base::Error::New(m);
  }
  return base::Error::Format("request failed with status {}", status);
}

std::string oauthCallbackPage(int status, std::string_view title, std::string_view message) {
  const std::string t = HtmlEscape(title);
  const std::string m = HtmlEscape(message);
  const char* kicker = status < 400 ? "Auth" : "Auth error";
  return fmt::format(R"html(<!doctype html>
<html lang="en-GB">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex, nofollow">
<meta name="theme-color" content="#07080a">
<title>{0} | Ombrel</title>
<style>
html,body{{margin:0;height:100%;background:#07080a;color:#e9ecf1;font-family:system-ui,sans-serif}}
body{{display:flex;align-items:center;justify-content:center;overflow:hidden}}
.glow{{position:fixed;inset:-20%;background:radial-gradient(circle at 50% 40%,rgba(88,120,255,.28),transparent 60%);animation:pulse 6s ease-in-out infinite}}
@keyframes pulse{{0%,100%{{opacity:.55}}50%{{opacity:1}}}}
main{{position:relative;max-width:560px;width:calc(100% - 48px);padding:36px 32px;border-radius:18px;background:rgba(22,25,31,.72);border:1px solid rgba(255,255,255,.08);backdrop-filter:blur(12px);text-align:center}}
.bar{{transform-origin:bottom;animation:eq 1.2s ease-in-out infinite}}
.bar:nth-child(2){{animation-delay:.15s}}.bar:nth-child(3){{animation-delay:.3s}}.bar:nth-child(4){{animation-delay:.45s}}
@keyframes eq{{0%,100%{{transform:scaleY(.35)}}50%{{transform:scaleY(1)}}}}
.kicker{{margin:18px 0 6px;font-size:12px;letter-spacing:.16em;text-transform:uppercase;color:#9aa3b2}}
h1{{margin:0 0 12px;font-size:26px}}
p{{margin:0 0 24px;line-height:1.5;color:#c5cbd6}}
button{{padding:10px 22px;border-radius:999px;border:0;background:#e9ecf1;color:#07080a;font-weight:600;cursor:pointer}}
@media (prefers-reduced-motion: reduce){{.glow,.bar{{animation:none}}}}
</style>
</head>
<body>
<div class="glow"></div>
<main>
<svg width="148" height="40" viewBox="0 0 148 40" role="img" aria-label="Ombrel">
<g fill="#e9ecf1"><rect class="bar" x="2" y="8" width="5" height="28" rx="2"/><rect class="bar" x="11" y="4" width="5" height="32" rx="2"/><rect class="bar" x="20" y="12" width="5" height="24" rx="2"/><rect class="bar" x="29" y="6" width="5" height="30" rx="2"/></g>
<text x="44" y="30" fill="#e9ecf1" font-size="26" font-weight="700" font-family="system-ui,sans-serif">Ombrel</text>
</svg>
<div class="kicker">{2}</div>
<h1>{0}</h1>
<p>{1}</p>
<button type="button" onclick="window.close()">Close tab</button>
</main>
</body>
</html>
)html",
                     t, m, kicker);
}

oauthCallbackFlowGuard& oauthCallbackFlowGuard::Instance() {
  static oauthCallbackFlowGuard g;
  return g;
}

base::Result<oauthCallbackFlowGuard::Token> oauthCallbackFlowGuard::acquire() {
  std::lock_guard lk(mu_);
  if (active_ != 0) return base::Failf("oauth flow already in progress");
  ++last_;
  if (last_ == 0) last_ = 1;
  active_ = last_;
  return active_;
}

void oauthCallbackFlowGuard::release(Token token) {
  std::lock_guard lk(mu_);
  if (active_ == token) active_ = 0;
}

void oauthCallbackFlowGuard::setLastIssuedForTest(Token last) {
  std::lock_guard lk(mu_);
  last_ = last;
}

}  // namespace ombrel::app
