// A fake of the product API's account endpoints on a loopback port: accounts and sessions in
// memory, every request recorded, and hooks to answer a path differently or hold it back.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::app::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeProductApi {
 public:
  struct Account {
    std::string id, email, name, password;
    bool verified = true;
  };

  // Answers a request itself when it returns true.
  using Override = std::function<bool(const httplib::Request&, httplib::Response&)>;

  FakeProductApi() {
    AddAccount({"user-1", "ada@example.com", "Ada", "correct horse"});
    svr_.set_keep_alive_timeout(1);
    svr_.set_tcp_nodelay(true);
    svr_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { Handle(q, r); });
    svr_.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { Handle(q, r); });
    svr_.Put(".*", [this](const httplib::Request& q, httplib::Response& r) { Handle(q, r); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeProductApi() { Stop(); }

  // After this the port refuses connections.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  void AddAccount(Account a) {
    std::lock_guard lk(mu_);
    accounts_[a.email] = std::move(a);
  }
  // A live session for the account with that e-mail address.
  void AddSession(const std::string& token, const std::string& email) {
    std::lock_guard lk(mu_);
    sessions_[token] = email;
  }
  bool HasSession(const std::string& token) {
    std::lock_guard lk(mu_);
    return sessions_.count(token) > 0;
  }
  // A one-time sign-in ticket for the account with that e-mail address.
  void AddTicket(const std::string& ticket, const std::string& email, bool account_created = false) {
    std::lock_guard lk(mu_);
    tickets_[ticket] = {email, account_created};
  }
  void SetSessionExpiresAt(std::string t) {
    std::lock_guard lk(mu_);
    expires_at_ = std::move(t);
  }
  void SetOverride(Override o) {
    std::lock_guard lk(mu_);
    override_ = std::move(o);
  }
  // Session checks wait until ReleaseSessionChecks (or Stop).
  void HoldSessionChecks() {
    std::lock_guard lk(mu_);
    hold_ = true;
  }
  void ReleaseSessionChecks() {
    std::lock_guard lk(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Blocks until n session checks are being held.
  void WaitForHeldChecks(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return held_ >= n || stopping_; });
  }

  std::vector<SeenRequest> Requests() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::vector<SeenRequest> RequestsTo(const std::string& path) {
    std::vector<SeenRequest> out;
    for (auto& r : Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // Waits (real time, briefly) for n requests to path: background requests arrive late.
  bool WaitForRequests(const std::string& path, size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (RequestsTo(path).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  static std::string Bearer(const httplib::Request& q) {
    std::string a = q.get_header_value("Authorization");
    return a.starts_with("Bearer ") ? a.substr(7) : "";
  }
  static void Json(httplib::Response& r, int status, const nlohmann::json& body) {
    r.status = status;
    r.set_content(body.dump(), "application/json");
  }
  nlohmann::json UserJson(const Account& a) {
    return {{"id", a.id}, {"email", a.email}, {"name", a.name}};
  }
  std::string NewToken() { return fmt::format("tok-{}", ++next_token_); }

  void Handle(const httplib::Request& q, httplib::Response& r) {
    SeenRequest seen{q.method, q.path, {}, q.body};
    for (const auto& [k, v] : q.headers) {
      std::string key = k;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[key] = v;
    }
    Override o;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(seen);
      o = override_;
    }
    if (o && o(q, r)) return;
    if (q.method == "GET" && q.path == "/v1/auth/session") return Session(q, r);

    std::lock_guard lk(mu_);
    auto body = nlohmann::json::parse(q.body.empty() ? "{}" : q.body, nullptr, false);
    if (q.path == "/v1/auth/login") {
      auto it = accounts_.find(body.value("email", ""));
      if (it == accounts_.end() || it->second.password != body.value("password", "")) {
        return Json(r, 401,
                    {{"error", "invalid_credentials"}, {"message", "Invalid email or password"}});
      }
      if (!it->second.verified) {
        return Json(r, 403, {{"error", "EMAIL_NOT_VERIFIED"}, {"message", "Verify your address"}});
      }
      std::string token = NewToken();
      sessions_[token] = it->first;
      return Json(r, 200, {{"token", token}, {"user", UserJson(it->second)}});
    }
    if (q.path == "/v1/auth/signup") {
      Account a{fmt::format("user-{}", accounts_.size() + 1), body.value("email", ""),
                body.value("name", ""), body.value("password", ""), false};
      accounts_[a.email] = a;
      return Json(r, 200, {{"token", nullptr}, {"user", UserJson(a)}});
    }
    if (q.path == "/v1/auth/email-otp/verify-email") {
      auto it = accounts_.find(body.value("email", ""));
      if (it == accounts_.end() || body.value("otp", "") != "123456") {
        return Json(r, 400, {{"error", "invalid_otp"}, {"message", "Invalid code"}});
      }
      it->second.verified = true;
      std::string token = NewToken();
      sessions_[token] = it->first;
      return Json(r, 200, {{"token", token}, {"user", UserJson(it->second)}});
    }
    if (q.path == "/v1/auth/sign-out") {
      sessions_.erase(Bearer(q));
      return Json(r, 200, nlohmann::json::object());
    }
    if (q.path == "/v1/auth/desktop/exchange" || q.path == "/v1/auth/browser/exchange") {
      auto it = tickets_.find(body.value("ticket", ""));
      if (it == tickets_.end()) {
        return Json(r, 400, {{"error", "invalid_ticket"}, {"message", "Unknown ticket"}});
      }
      auto [email, created] = it->second;
      tickets_.erase(it);
      std::string token = NewToken();
      sessions_[token] = email;
      return Json(r, 200, {{"token", token}, {"redirect", false}, {"account_created", created},
                           {"user", UserJson(accounts_[email])}});
    }
    if (q.path == "/v1/account/links/steam/start") {
      if (!sessions_.count(Bearer(q))) return Json(r, 401, {{"error", "invalid_session"}});
      return Json(r, 200, {{"url", "https://steamcommunity.com/openid/login?openid.mode=x"}});
    }
    if (q.path == "/v1/account/links/steam/confirm") {
      if (!sessions_.count(Bearer(q))) return Json(r, 401, {{"error", "invalid_session"}});
      return Json(r, 200, nlohmann::json::object());
    }
    if (q.path == "/v1/version") return Json(r, 200, {{"upgrade_required", false}});
    // Product analytics: a client token for any installation hash, every batch accepted.
    if (q.path == "/v1/analytics/client-token") {
      return Json(r, 201, {{"token", NewToken()}, {"expires_at", "2099-01-01T00:00:00Z"}});
    }
    if (q.path == "/v1/analytics/events") return Json(r, 202, {{"accepted", true}});
    if (q.path.starts_with("/v1/auth/email-otp/") || q.path == "/v1/email/welcome") {
      return Json(r, 200, nlohmann::json::object());
    }
    r.status = 404;
    r.set_content("Not Found", "text/plain");
  }

  void Session(const httplib::Request& q, httplib::Response& r) {
    std::unique_lock lk(mu_);
    if (hold_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hold_ || stopping_; });
      --held_;
    }
    auto it = sessions_.find(Bearer(q));
    if (it == sessions_.end()) {
      return Json(r, 401, {{"error", "invalid_session"}, {"message", "Session not found"}});
    }
    const Account& a = accounts_[it->second];
    r.set_header("Set-Auth-Jwt", "jwt-for-" + it->first);
    Json(r, 200,
         {{"session",
           {{"token", it->first}, {"expiresAt", expires_at_}, {"userId", a.id}, {"id", "s"}}},
          {"user", UserJson(a)}});
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool hold_ = false;
  int held_ = 0;
  int next_token_ = 0;
  std::string expires_at_ = "2024-01-08T00:00:00.000Z";
  std::map<std::string, Account> accounts_;      // by e-mail
  std::map<std::string, std::string> sessions_;  // token -> e-mail
  std::map<std::string, std::pair<std::string, bool>> tickets_;  // -> e-mail, account created
  std::vector<SeenRequest> seen_;
  Override override_;
};

}  // namespace ombrel::app::testing
