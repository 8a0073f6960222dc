#include "engine/gateway/fake_gateway.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace ombrel::gateway::testing {

struct FakeGateway::Impl {
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::vector<FakeReply>> scripts;
  std::map<std::string, size_t> next;
  std::vector<FakeExchange> exchanges;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    FakeReply reply;
    {
      std::lock_guard lk(mu);
      FakeExchange ex{req.method, req.path, req.body, {}, req.target};
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ex.headers[name] = v;
      }
      exchanges.push_back(std::move(ex));
      auto it = scripts.find(req.path);
      if (it != scripts.end() && !it->second.empty()) {
        size_t& i = next[req.path];
        reply = it->second[std::min(i, it->second.size() - 1)];
        ++i;
      }
    }
    if (reply.echoCommandID) {
      auto sent = nlohmann::json::parse(req.body, nullptr, false);
      auto body = nlohmann::json::parse(reply.body, nullptr, false);
      if (sent.is_object() && body.is_object() && sent.contains("command_id")) {
        body["command_id"] = sent["command_id"];
        reply.body = body.dump();
      }
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    std::string type = "application/json";
    for (const auto& [k, v] : reply.headers) {
      if (k == "Content-Type") {
        type = v;
        continue;
      }
      res.set_header(k, v);
    }
    res.set_content(reply.body, type);
  }
};

FakeGateway::FakeGateway(FakeGatewayTLS tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = !tls.cert_file.empty() && !tls.key_file.empty();
  if (impl_->tls) {
    impl_->server =
        std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Handle(req, res);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::yield();
}

FakeGateway::~FakeGateway() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGateway::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeGateway::Script(const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lk(impl_->mu);
  impl_->scripts[path] = std::move(replies);
  impl_->next[path] = 0;
}

std::vector<FakeExchange> FakeGateway::Exchanges() const {
  std::lock_guard lk(impl_->mu);
  return impl_->exchanges;
}

FakeReply FakeGateway::OperationInProgress(int retry_after_seconds) {
  return FakeReply{409, R"({"error":"operation_in_progress","message":"still working"})",
                   {{"Retry-After", std::to_string(retry_after_seconds)}}};
}

}  // namespace ombrel::gateway::testing
