// The loopback bridge between the UI and the bound objects. It serves the UI's assets and the
// calls of the bound objects over HTTP on 127.0.0.1 (a port the system picks), and events both
// ways over one WebSocket per page.
//
// Every call and every event socket needs the per-launch token (32 random bytes, in the URL the
// window opens) and must come from the bridge's own origin with the bridge's own Host, so that
// neither another web page in the user's browser nor a rebinding DNS name can reach the
// services. Calls:   POST /call, header "X-Ombrel-Token", body {"object","method","args"};
//                    200 with the result's JSON, else an error status with {"error": text}.
// Objects:           GET /objects, header "X-Ombrel-Token": [{"name","methods"}] in bound order.
// Events:            GET /events?token=… upgraded to a WebSocket; messages {"name","payload"}.
//
// Calls run on a small pool of threads with a bounded queue (503 "too many calls" beyond it);
// running out of file descriptors makes the bridge close the connection that has waited longest
// for a request and accept again, never stop. UI events beyond their queue are dropped with one
// log line, and their count once the queue drains.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::platform {

struct BridgeAsset {
  std::string_view content_type;
  std::string_view body;
};
// The UI's files by path ("/index.html"); nullopt when there is none.
using BridgeAssetLookup = std::function<std::optional<BridgeAsset>(std::string_view path)>;
using BridgeEventHandler =
    std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct BridgeServerOptions {
  std::shared_ptr<const BridgeTable> table;
  BridgeAssetLookup assets;
  // Events the UI sends, one at a time in the order they arrived, on the bridge's event thread.
  BridgeEventHandler on_ui_event;
  // A connection that does not deliver a whole request within this time is closed, as is an
  // event socket whose page stops answering the bridge's pings.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
};

class BridgeServer {
 public:
  static base::Result<std::unique_ptr<BridgeServer>> Start(BridgeServerOptions options);
  // Stops serving and joins every thread the bridge started.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string Origin() const;
  // The address the window opens: the origin, "/" and the token in the fragment (never sent
  // to the server, so it stays out of request lines and referrers).
  std::string URL() const;
  const std::string& Token() const;

  // Sends {"name","payload"} to every connected page. Never blocks; a page that does not keep
  // up with its events is disconnected.
  void Emit(const std::string& name, const nlohmann::json& payload);
  // Pages connected for events.
  size_t EventClients() const;

  class Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::platform
