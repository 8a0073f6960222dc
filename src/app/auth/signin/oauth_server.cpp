// The loopback callback server of a browser sign-in: one at a time in the whole program, on
// 127.0.0.1 only, for at most 300 s, serving one path whose handler takes a flow's state once,
// exchanges its ticket and answers the browser with a page or a redirect.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::seconds kServerLifetime{300};
constexpr std::chrono::seconds kHeaderReadTimeout{5};
constexpr std::chrono::seconds kGracefulShutdown{5};
constexpr std::chrono::seconds kStopWait{6};
constexpr std::chrono::seconds kTicketTimeout{30};

// Why a listen failed: the same bind, made once more to read its error (the server library
// reports only that it failed).
base::Error BindFailure(uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return platform::ErrnoError("socket", errno);
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return platform::ErrnoError("bind", errno);
  }
  if (::listen(fd.get(), 1) != 0) return platform::ErrnoError("listen", errno);
  return base::Error::New("listen failed");
}

}  // namespace

// One running server: its shutdown runs once and every caller gets that run's result.
struct AuthService::CallbackServer {
  httplib::Server svr;
  base::CancelableContext lifetime = base::WithTimeout(base::Context::Background(), kServerLifetime);
  base::CancelableContext done = base::WithCancel(base::Context::Background());
  std::once_flag once;
  base::Error result;

  base::Error Shutdown() {
    std::call_once(once, [this] {
      svr.stop();  // closes the listener; requests under way are answered first
      if (!done.ctx.WaitFor(kGracefulShutdown)) {
        // No request can be cut off from outside the server library: the stop stands and the
        // serving task ends when the last handler returns.
        result = base::Error::New("oauth callback server did not shut down within 5s");
      }
      lifetime.cancel();
    });
    return result;
  }
};

base::Error AuthService::startCallbackServer() {
  auto& guard = oauthCallbackFlowGuard::Instance();
  const uint64_t token = TRY(guard.acquire());
  const std::string address = fmt::format("127.0.0.1:{}", oauth_callback_port_);

  auto server = std::make_shared<CallbackServer>();
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second listener share
  // the port, and a callback reach the wrong program.
  server->svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->svr.set_read_timeout(kHeaderReadTimeout);
  server->svr.set_keep_alive_max_count(1);
  if (!server->svr.bind_to_port("127.0.0.1", oauth_callback_port_)) {
    guard.release(token);
    return base::Wrapf(BindFailure(oauth_callback_port_), "start oauth callback server on {}",
                       address);
  }

  std::weak_ptr<CallbackServer> weak = server;
  const base::Context lifetime = server->lifetime.ctx;
  auto handle = [this, weak, lifetime](const httplib::Request& q, httplib::Response& r) {
    auto param = [&](const char* key) { return q.get_param_value(key); };
    OAuthCallbackReply reply = oauthCallbackReply(q.method, param, lifetime);
    if (reply.redirect) {
      r.set_header("Cache-Control", "no-store");
      r.set_header("Pragma", "no-cache");
      r.set_redirect(sign_in_complete_url_, 303);
    } else {
      r.status = reply.status;
      r.set_content(oauthCallbackPage(reply.status, reply.title, reply.message),
                    "text/html; charset=utf-8");
    }
    if (!reply.error_event.empty()) {
      base::JsonWriter w;
      w.BeginObject().StringField("message", reply.error_event).EndObject();
      emitEvent("ombrel:oauth-error", w.Finish().value_or("{}"));
    }
    if (reply.ends_server) {
      if (auto s = weak.lock()) tasks_.Spawn([s] { (void)s->Shutdown(); });
    }
  };
  const std::string path(kOAuthCallbackPath);
  server->svr.Get(path, handle);
  server->svr.Post(path, handle);
  server->svr.Put(path, handle);
  server->svr.Patch(path, handle);
  server->svr.Delete(path, handle);
  server->svr.Options(path, handle);

  {
    std::lock_guard lk(oauth_callback_mu_);
    oauth_callback_token_ = token;
    oauth_callback_server_ = server;
  }
  tasks_.Spawn([server] {
    server->lifetime.ctx.Wait();
    (void)server->Shutdown();
  });
  tasks_.Spawn([this, server, token] {
    if (!server->svr.listen_after_bind()) {
      base::Out("oauth callback server error: the listener failed\n");
    }
    server->lifetime.cancel();
    oauthCallbackFlowGuard::Instance().release(token);
    clearOAuthCallbackServer(token);
    server->done.cancel();
  });
  // A stop that came before the server ran would be lost: return once it serves.
  while (!server->svr.is_running() && !server->done.ctx.IsDone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void AuthService::clearOAuthCallbackServer(uint64_t token) {
  std::lock_guard lk(oauth_callback_mu_);
  if (oauth_callback_token_ != token) return;
  oauth_callback_token_ = 0;
  oauth_callback_server_.reset();
}

base::Error AuthService::stopOAuthCallbackServer() {
  std::shared_ptr<CallbackServer> server;
  {
    std::lock_guard lk(oauth_callback_mu_);
    server = oauth_callback_server_;
  }
  if (!server) return {};
  base::Error result = server->Shutdown();
  if (server->done.ctx.WaitFor(kStopWait)) return result;
  return base::Join(result,
                    base::Error::New("timed out waiting for oauth callback server to stop"));
}

bool AuthService::waitForOAuthCallbackServer(const base::Context& caller) {
  std::shared_ptr<CallbackServer> server;
  {
    std::lock_guard lk(oauth_callback_mu_);
    server = oauth_callback_server_;
  }
  if (!server) return true;
  return WaitForSignal(server->done.ctx, caller);
}

AuthService::OAuthCallbackReply AuthService::oauthCallbackReply(
    std::string_view method, const std::function<std::string(const char*)>& param,
    const base::Context& lifetime) {
  auto page = [](int status, std::string title, std::string message, bool event = true) {
    OAuthCallbackReply r;
    r.status = status;
    r.title = std::move(title);
    r.message = std::move(message);
    if (event) r.error_event = r.message;
    return r;
  };
  if (method != "GET") {
    return page(405, "Sign-in failed", "This callback only accepts GET requests.", false);
  }
  const std::string state = base::TrimmedUnicode(param("state"));
  if (state.empty()) {
    return page(400, "Sign-in failed", "Missing OAuth state. Close this window and try again.");
  }
  std::shared_ptr<OAuthFlowState> table;
  {
    std::shared_lock lk(mu_);
    table = oauth_flows_;
  }
  std::optional<OAuthFlowInfo> taken = table ? table->GetFlow(state) : std::nullopt;
  if (!taken) {
    return page(400, "Sign-in failed", "Invalid OAuth state. Close this window and restart sign-in.");
  }
  const OAuthFlowInfo flow = std::move(*taken);

  OAuthCallbackReply reply = [&]() -> OAuthCallbackReply {
    activateOAuthCallbackWindow();
    if (flow.Expires && clock_.WallNow() > *flow.Expires) {
      return page(400, "Sign-in failed",
                  "This sign-in attempt expired. Close this window and try again.");
    }
    if (!base::TrimmedUnicode(param("error")).empty()) {
      std::string message = base::TrimmedUnicode(param("error_description"));
      if (message.empty()) {
        message = "The sign-in provider returned an error. Close this window and try again.";
      }
      return page(400, "Sign-in failed", message);
    }
    base::CancelableContext request = base::WithTimeout(lifetime, kTicketTimeout);
    base::ScopedCancel release(request.cancel);
    if (flow.link) {
      const std::string link_ticket = base::TrimmedUnicode(param("link_ticket"));
      if (link_ticket.empty()) {
        return page(400, "Link failed",
                    "Account linking did not complete. Close this window and try again.");
      }
      base::Error err = confirmOAuthLink(request.ctx, link_ticket, flow);
      if (!err) {
        OAuthCallbackReply ok;
        ok.redirect = true;
        base::JsonWriter w;
        w.BeginObject().StringField("provider", flow.Provider).EndObject();
        emitEvent("ombrel:oauth-success", w.Finish().value_or("{}"));
        return ok;
      }
      if (base::Is(err, errOAuthFlowSuperseded())) {
        return page(409, "Link cancelled",
                    "This account-link attempt is no longer active. You can close this window.");
      }
      base::Logf("[Auth] account link failed: {}", err.Message());
      return page(502, "Link failed", "Steam could not be linked. Close this window and try again.");
    }
    const std::string ticket = base::TrimmedUnicode(param("ticket"));
    if (ticket.empty()) {
      return page(400, "Sign-in failed", "Missing sign-in ticket. Close this window and try again.");
    }
    auto committed = flow.browserHandoff ? exchangeBrowserHandoffTicket(request.ctx, ticket, flow)
                                         : exchangeOAuthTicket(request.ctx, ticket, flow);
    if (committed) {
      completeOAuthSuccess(*committed, flow);
      OAuthCallbackReply ok;
      ok.redirect = true;
      return ok;
    }
    const base::Error& err = committed.error();
    if (flow.browserHandoff && base::Is(err, errBrowserHandoffAwaitsFirstStart())) {
      OAuthCallbackReply ok;
      ok.redirect = true;
      return ok;
    }
    if (base::Is(err, errOAuthFlowSuperseded())) {
      return page(409, "Sign-in cancelled",
                  "This sign-in attempt is no longer active. You can close this window.", false);
    }
    if (flow.browserHandoff && base::Is(err, errBrowserHandoffAccountConfirmation())) {
      return page(502, "Sign-in failed",
                  "Browser sign-in was cancelled. Ombrel did not change the account on this "
                  "device.");
    }
    base::Logf("[Auth] sign-in ticket exchange failed: {}", err.Message());
    return page(502, "Sign-in failed",
                "Sign-in ticket exchange failed. Close this window and try again.");
  }();
  reply.ends_server = true;
  finishOAuthFlow(flow);
  return reply;
}

}  // namespace ombrel::app
