// A fake of the product API's onboarding-demo and demo-record endpoints on a loopback port:
// each path answers from a queue of scripted replies (the last one repeats), every request is
// recorded, and the server can be stopped to make the port refuse connections.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/onboarding/demo/demo_client.h"
#include "base/http/http_client.h"

namespace ombrel::app::testing {

struct DemoReply {
  int status = 200;
  std::string body;
  int delayMs = 0;  // held back this long before answering
};

struct DemoSeen {
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  nlohmann::json body;
};

class FakeDemoApi {
 public:
  FakeDemoApi() {
    svr_.Post(".*", [this](const httplib::Request& q, httplib::Response& r) {
      DemoReply reply{404, R"({"error":"not_found"})"};
      {
        std::lock_guard lk(mu_);
        DemoSeen seen{q.path, {}, nlohmann::json::parse(q.body, nullptr, false)};
        for (const auto& [k, v] : q.headers) {
          std::string lower = k;
          for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
          seen.headers[lower] = v;
        }
        seen_.push_back(std::move(seen));
        auto it = replies_.find(q.path);
        if (it != replies_.end() && !it->second.empty()) {
          reply = it->second.front();
          if (it->second.size() > 1) it->second.pop_front();
        }
      }
      if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      r.status = reply.status;
      if (!reply.body.empty()) r.set_content(reply.body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeDemoApi() { Stop(); }

  void Stop() {
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

  // Replies for a path, in order; the last one answers every later request.
  void Answer(const std::string& path, std::vector<DemoReply> replies) {
    std::lock_guard lk(mu_);
    replies_[path] = std::deque<DemoReply>(replies.begin(), replies.end());
  }
  std::vector<DemoSeen> Seen(const std::string& path = "") {
    std::lock_guard lk(mu_);
    std::vector<DemoSeen> out;
    for (const DemoSeen& s : seen_) {
      if (path.empty() || s.path == path) out.push_back(s);
    }
    return out;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::deque<DemoReply>> replies_;
  std::vector<DemoSeen> seen_;
};

inline constexpr const char* kSessionPath = "/v1/onboarding/demo/session";
inline constexpr const char* kResolvePath = "/v1/onboarding/demo/resolve";
inline constexpr const char* kPlaybackPath = "/v1/onboarding/demo/playback";
inline constexpr const char* kRecordPath = "/v1/privacy/demo-record";
inline constexpr const char* kDeletePath = "/v1/privacy/demo-record/delete";
inline constexpr const char* kConfirmPath = "/v1/privacy/demo-record/confirm";

// Sends through a real client, or fails every request as an unreachable server would.
class SwitchableDoer final : public base::HttpDoer {
 public:
  std::atomic<bool> down{false};

 protected:
  base::Result<base::HttpResponse> Send(const base::Context& ctx, const base::HttpRequest& req) override {
    if (down) return base::Fail(base::Error::New("connect: connection refused"));
    return client_.Do(ctx, req);
  }

 private:
  base::HttpClient client_;
};

inline std::string MachineIDText() { return "0123456789abcdef0123456789abcdef\n"; }

// A clock the test moves by hand.
struct DemoClock {
  std::shared_ptr<base::Time> t = std::make_shared<base::Time>(base::Time::FromUnix(1'900'000'000));
  std::function<base::Time()> fn() const {
    return [t = t] { return *t; };
  }
  void Advance(std::chrono::seconds d) { *t = t->Add(d); }
  std::string In(std::chrono::seconds d) const { return base::FormatRFC3339(t->Add(d)); }
};

}  // namespace ombrel::app::testing
