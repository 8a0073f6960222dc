// The community registry on loopback: one package whose latest release serves the pack bytes
// it is given, counting every request it sees and the completions posted to it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/sha256.h"

namespace ombrel::app {

inline const std::string kPackJson =
    R"({"schemaVersion":1,"name":"Fleet pack","targetGame":"Fleet","gameVersion":"2.0","description":"d",)"
    R"("playerActivity":"p","terminology":[],"suggestedWakeWord":"","defaultConfirmActions":["fire"],"definition":)"
    R"({"schema_version":1,"game":"fleet","actions":[{"id":"fire","description":"Fire","category":"Combat",)"
    R"("default_key":{"key":"F"}}]}})";

class FakeRegistry {
 public:
  FakeRegistry() {
    svr_.set_logger([this](const httplib::Request& q, const httplib::Response&) {
      std::lock_guard l(mu);
      paths.push_back(q.method + " " + q.path);
    });
    svr_.Get(R"(/v1/community/game-packs/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(mu);
      if (q.matches[1] == "moved") return r.set_redirect("/v1/community/games?q=x");
      r.set_content(packageJson(q.matches[1]), "application/json");
    });
    svr_.Get(R"(/v1/community/game-packs/([^/]+)/releases/([^/]+)/content)",
             [this](const httplib::Request& q, httplib::Response& r) {
               std::unique_lock l(mu);
               attempts.push_back(q.get_header_value("X-Community-Download-Attempt"));
               std::string given = receipt;
               if (!receipts.empty()) {
                 given = receipts.front();
                 receipts.erase(receipts.begin());
               }
               if (!given.empty() && q.has_header("X-Community-Download-Attempt"))
                 r.set_header("X-Community-Download-Receipt", given);
               if (onContent) onContent(l);
               r.set_content(served.empty() ? content : served, "application/json");
             });
    svr_.Post("/v1/community/game-packs/download-completions", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(mu);
      if (completionStatus != 200) {
        r.status = completionStatus;
        return;
      }
      completions.push_back(q.body);
      r.status = 204;
    });
    svr_.Post("/v1/community/game-packs/check", [this](const httplib::Request& q, httplib::Response& r) {
      std::unique_lock l(mu);
      checks.push_back(q.body);
      if (onCheck) onCheck();
      std::string reply = checkReply;
      if (!checkReplies.empty()) {
        reply = checkReplies.front();
        checkReplies.erase(checkReplies.begin());
      }
      if (onCheckHeld) onCheckHeld(l);
      r.set_content(reply, "application/json");
    });
    svr_.Get("/v1/community/games", [this](const httplib::Request& q, httplib::Response& r) {
      const std::string tag = "\"" + q.get_param_value("q") + "\"";
      if (q.get_header_value("If-None-Match") == tag) {
        r.status = 304;
        return;
      }
      r.set_header("ETag", tag);
      r.set_content(R"({"games":[{"key":")" + q.get_param_value("q") + R"(","title":"T"}],"nextCursor":null})",
                    "application/json");
    });
    svr_.Post("/v1/community/game-packs", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(mu);
      created++;
      if (onCreate) onCreate();
      r.set_content(R"({"id":"made","name":"x","ratingAverage":null})", "application/json");
      (void)q;
    });
    svr_.Get("/v1/community/publisher", [this](const httplib::Request&, httplib::Response& r) {
      if (onCreate) onCreate();
      r.set_content(R"({"id":"p1","displayName":"Pub"})", "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeRegistry() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string digest() const { return base::Sha256Hex(content); }

  std::string releaseJson(const std::string& package, const std::string& id, const std::string& status = "published") const {
    return R"({"id":")" + id + R"(","packageId":")" + package + R"(","version":"1.0.0","digest":")" + digest() +
           R"(","size":)" + std::to_string(content.size()) + R"(,"minClientVersion":")" + minClient +
           R"(","status":")" + status + R"(","releaseNotes":")" + releaseNotes + R"("})";
  }
  std::string packageJson(const std::string& id) const {
    return R"({"id":")" + id + R"(","name":"Fleet pack","latestRelease":)" + releaseJson(id, release) +
           R"(,"releases":[)" + releaseJson(id, release) + "," + releaseJson(id, "draft", "draft") + "]}";
  }
  size_t requestCount() {
    std::lock_guard l(mu);
    return paths.size();
  }

  std::mutex mu;
  std::string content = kPackJson;
  std::string served;  // bytes sent instead of content when set
  std::string release = "r1";
  std::string minClient = "1.0.0";
  std::string releaseNotes;  // plain text: no quote or backslash
  std::string receipt = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  std::vector<std::string> receipts;  // given in turn, before receipt, one per content request
  // Runs with mu held (the lock passed in, so it can wait on a condition).
  std::function<void(std::unique_lock<std::mutex>&)> onContent;
  int completionStatus = 200;
  std::function<void()> onCreate;
  std::function<void()> onCheck;  // runs with mu held
  std::string checkReply = R"({"updates":[]})";
  std::vector<std::string> checkReplies;  // given in turn, before checkReply, one per check
  // Runs with mu held (the lock passed in, so it can wait on a condition), after the reply was chosen.
  std::function<void(std::unique_lock<std::mutex>&)> onCheckHeld;
  std::vector<std::string> checks;
  std::vector<std::string> paths;
  std::vector<std::string> attempts;
  std::vector<std::string> completions;
  int created = 0;

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ombrel::app
