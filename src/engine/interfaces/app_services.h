// Interfaces of the application services the pipeline reports to: the action log, debug
// telemetry, the system chat, the tray and window detection. Methods are in slot order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/action_log_entry.h"
#include "engine/records/engine_state.h"
#include "engine/records/geometry.h"
#include "engine/records/system_chat.h"

namespace ombrel::engine {

class ActionLogger {
 public:
  virtual ~ActionLogger() = default;
  virtual void Append(const ActionLogEntry& entry) = 0;
};

// Capability of an ActionLogger: the spoken reply, once known, is added to its entry.
class ActionLogResponseUpdater {
 public:
  virtual ~ActionLogResponseUpdater() = default;
  virtual void UpdateResponseText(const std::string& entry_id, const std::string& owner_id,
                                  const std::string& response_text) = 0;
};

class VisualActionLogger {
 public:
  virtual ~VisualActionLogger() = default;
  virtual void AppendVisual(const ActionLogEntry& entry, const std::vector<VisualLogImage>& images) = 0;
  virtual std::string CurrentOwnerID() = 0;
};

using TelemetryMetadata = std::map<std::string, std::string>;

class TelemetryEmitter {
 public:
  virtual ~TelemetryEmitter() = default;
  // No metadata is not the same as empty metadata.
  virtual void Emit(const std::string& event, const std::optional<TelemetryMetadata>& metadata) = 0;
  virtual void EndCycle() = 0;
  virtual bool IsEnabled() = 0;
  // The new cycle's ID.
  virtual std::string StartCycle() = 0;
};

class SystemChatSink {
 public:
  virtual ~SystemChatSink() = default;
  virtual void AppendSystemChatEntry(const SystemChatEntry& entry) = 0;
  virtual std::string CurrentSystemChatOwnerID() = 0;
};

// The tray menu's callbacks.
struct TrayCallbacks {
  std::function<void()> OnShowHide;
  std::function<void()> OnCheckForUpdates;
  std::function<void()> OnMute;
  std::function<void()> OnPause;
  std::function<void()> OnQuit;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  virtual void Quit() = 0;
  virtual void SetState(EngineState state) = 0;
  virtual void Start(const base::Context& ctx, const TrayCallbacks& callbacks) = 0;
};

class WindowDetector {
 public:
  virtual ~WindowDetector() = default;
  virtual base::Result<WindowInfo> FindWindowByProcess(const std::string& process_name) = 0;
  virtual base::Result<WindowInfo> GetActiveWindow() = 0;
  virtual base::Result<std::vector<ProcessInfo>> ListProcesses() = 0;
};

}  // namespace ombrel::engine
