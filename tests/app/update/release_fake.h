// The product API's release routes on loopback: the manifest, one installer and its detached
// signature, each of which a test may replace (a tampered body, a missing signature).
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"

namespace ombrel::app::update_test {

class ReleaseFake {
 public:
  ReleaseFake() {
    server_.Get("/v1/download/latest", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests;
      res.set_content(Manifest(), "application/json");
    });
    server_.Get("/v1/download/file/ombrel-installer", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served.empty() ? installer : served, "application/octet-stream");
    });
    server_.Get("/v1/download/file/ombrel-installer.sig", [this](const httplib::Request&, httplib::Response& res) {
      if (signature.empty()) res.status = 404;
      else res.set_content(signature, "application/octet-stream");
    });
    // One request per connection, so stopping never waits for an idle client.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseFake() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  std::string Manifest() const {
    nlohmann::json platform{{"downloadRoute", "/v1/download/file/ombrel-installer"},
                            {"checksum", "sha256:" + base::Sha256Hex(installer)},
                            {"size", installer.size()}};
    if (!minVersion.empty()) platform["minVersion"] = minVersion;
    return nlohmann::json{{"available", true},
                          {"manifestVersion", 1},
                          {"version", version},
                          {"changelog", "Faster start"},
                          {"platforms", {{"windows-amd64", platform}}}}
        .dump();
  }

  // What the manifest describes, and what is served in its place when set.
  std::string version = "0.47.0", minVersion, installer, signature, served;
  std::atomic<int> manifest_requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ombrel::app::update_test
