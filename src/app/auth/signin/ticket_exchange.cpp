// The sign-in ticket exchange and the commit of the exchanged session, with a snapshot of the
// two session files that is put back when the commit cannot complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/auth/session/private_files.h"
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/formats/bounded_json.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::app {
// The exchange's reply; the validated session is the hand-off's own, never sent.
constexpr auto JsonFieldsOf(const desktopAuthTicketExchangeResult::UserInfo*) {
  using V = desktopAuthTicketExchangeResult::UserInfo;
  using base::JsonKey;
  return std::tuple{JsonKey("id", &V::id), JsonKey("email", &V::email), JsonKey("name", &V::name)};
}

constexpr auto JsonFieldsOf(const desktopAuthTicketExchangeResult*) {
  using V = desktopAuthTicketExchangeResult;
  using base::JsonKey;
  return std::tuple{JsonKey("token", &V::Token), JsonKey("redirect", &V::Redirect),
                    JsonKey("account_created", &V::AccountCreated), JsonKey("user", &V::User)};
}

namespace {

namespace fs = std::filesystem;


base::Error restoreOAuthSessionFile(const fs::path& path, const std::string& content,
                                    uint32_t bits, bool existed) {
  if (!existed) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return platform::ErrnoError(fmt::format("remove {}", path.string()), errno);
    }
    return {};
  }
  if (path.filename() == kSessionFile) return atomicWriteOwnerOnlyFile(path, content);
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(bits)));
  if (!fd) return platform::ErrnoError(fmt::format("open {}", path.string()), errno);
  if (int e = base::WriteAll(fd.get(), content)) {
    return platform::ErrnoError(fmt::format("write {}", path.string()), e);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(bits)) != 0) {
    return platform::ErrnoError(fmt::format("chmod {}", path.string()), errno);
  }
  return {};
}

std::string ExchangePayload(const std::string& ticket, const std::string& state,
                            const std::string& verifier) {
  base::JsonWriter w;
  w.BeginObject()
      .StringField("ticket", ticket)
      .StringField("state", state, base::kOmitEmpty)
      .StringField("code_verifier", verifier, base::kOmitEmpty)
      .EndObject();
  return w.Finish().value_or("{}");
}

base::Result<desktopAuthTicketExchangeResult> ParseExchangeReply(const std::string& body) {
  auto doc = base::ParseJson(body);
  if (!doc.is_object()) return base::Failf("not a JSON object");
  desktopAuthTicketExchangeResult r;
  TRY(engine::ReadJsonTable(doc, r, engine::kJsonPathReader));
  return r;
}

}  // namespace

base::Result<desktopAuthTicketExchangeResult> AuthService::requestDesktopAuthTicketExchange(
    const base::Context& ctx, std::string_view path, const std::string& ticket,
    const std::string& state, const std::string& code_verifier) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = apiBaseURL() + std::string(path);
  req.body = ExchangePayload(ticket, state, code_verifier);
  if (auto err = checkTransportAllowed(req.url)) {
    return base::Fail(base::Wrap(err, "create auth ticket exchange request"));
  }
  req.SetHeader("Content-Type", "application/json");
  base::SetOmbrelUserAgent(req);
  base::SetAppVersion(req);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout_);
  req.max_body_bytes = kAuthReplyLimit;
  auto resp = http_->Do(ctx, req);
  if (!resp) {
    if (base::Is(resp.error(), base::BodyTooLarge())) {
      return base::Fail(base::Wrap(resp.error(), "read auth ticket exchange response"));
    }
    return base::Fail(base::Wrap(resp.error(), "auth ticket exchange request failed"));
  }
  if (resp->status < 200 || resp->status > 299) {
    return base::Fail(parseOAuthErrorResponse(resp->status, resp->body));
  }
  auto reply = ParseExchangeReply(resp->body);
  if (!reply) return base::Fail(base::Wrap(reply.error(), "parse auth ticket exchange response"));
  if (auth_text::Blank(reply->Token) || auth_text::Blank(reply->User.id)) {
    return base::Failf("auth ticket exchange response missing session authority");
  }
  return std::move(*reply);
}

base::Result<authSessionOrigin> AuthService::exchangeOAuthTicket(const base::Context& ctx,
                                                                 const std::string& ticket,
                                                                 const OAuthFlowInfo& flow) {
  desktopAuthTicketExchangeResult r = TRY(
      requestDesktopAuthTicketExchange(ctx, "/v1/auth/desktop/exchange", ticket, flow.state, ""));
  return commitDesktopAuthTicketExchange([this, flow] { return oauthFlowMatchesLocked(flow); },
                                         nullptr, r);
}

base::Result<authSessionOrigin> AuthService::commitDesktopAuthTicketExchange(
    const std::function<bool()>& still_current, const std::function<void()>& on_commit,
    const desktopAuthTicketExchangeResult& r) {
  SessionData d;
  if (r.validatedSession) {
    d = *r.validatedSession;
  } else {
    d.AccessToken = base::TrimmedUnicode(r.Token);
    d.UserID = r.User.id;
    d.Email = r.User.email;
    d.Name = r.User.name;
  }
  auto resolved = resolveSessionProfile(std::move(d));
  if (!resolved) return base::Fail(base::Wrap(resolved.error(), "validate auth session profile"));
  const SessionData& s = *resolved;

  TransitionLock tl = lockAuthorityTransition();
  {
    std::shared_lock lk(mu_);
    if (!still_current()) return base::Fail(errOAuthFlowSuperseded());
  }
  auto snapshot = captureOAuthSessionSnapshot();
  if (!snapshot) return base::Fail(base::Wrap(snapshot.error(), "snapshot auth session"));
  if (auto err = persistSessionFile(s.AccessToken, s.UserID, s.Email, s.Name)) {
    base::Error restore = restoreOAuthSessionSnapshot(*snapshot);
    return base::Fail(base::Join(base::Wrap(err, "persist auth session"),
                                 base::Wrap(restore, "restore failed auth persistence")));
  }
  authSessionOrigin committed;
  {
    std::unique_lock lk(mu_);
    if (!still_current()) {
      lk.unlock();
      tl.ReleaseAuthority();
      base::Error restore = restoreOAuthSessionSnapshot(*snapshot);
      return base::Fail(base::Join(errOAuthFlowSuperseded(),
                                   base::Wrap(restore, "restore superseded auth session")));
    }
    // A browser sign-in always keeps the session.
    committed = makeSessionCurrentLocked(s, true);
    committed.accountCreated = r.AccountCreated;
    current_oauth_ = {};
    if (on_commit) on_commit();
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  startRefreshLoop();
  checkVersionOnLoginForOrigin(s.AccessToken, committed);
  return committed;
}

base::Result<AuthService::oauthSessionSnapshot> AuthService::captureOAuthSessionSnapshot() {
  const fs::path dir = configDirSnapshot();
  oauthSessionSnapshot p;
  auto session = captureOAuthSessionFile(dir / kSessionFile);
  if (!session) return base::Fail(session.error());
  auto revoked = captureOAuthSessionFile(dir / kRevokedFile);
  if (!revoked) return base::Fail(revoked.error());
  p.session = {std::move(session->content), session->bits, session->existed};
  p.revoked = {std::move(revoked->content), revoked->bits, revoked->existed};
  p.invalidated = persisted_session_invalidated_;
  return p;
}

base::Error AuthService::restoreOAuthSessionSnapshot(const oauthSessionSnapshot& p) {
  const fs::path dir = configDirSnapshot();
  base::Error failed = base::Join(
      restoreOAuthSessionFile(dir / kSessionFile, p.session.content, p.session.bits,
                              p.session.existed),
      restoreOAuthSessionFile(dir / kRevokedFile, p.revoked.content, p.revoked.bits,
                              p.revoked.existed));
  if (!failed) {
    persisted_session_invalidated_ = p.invalidated;
    return {};
  }
  // A half-restored session must never come back at the next start.
  persisted_session_invalidated_ = true;
  base::Error cleared = clearSessionFile();
  return base::Join(failed, base::Wrap(cleared, "fail closed after oauth rollback failure"));
}

}  // namespace ombrel::app
