// The application's side of an update's hand-over, after the updater restarted it: the start-up
// health acknowledgement (for the request in the environment and for the request file the
// installer may leave), and the completion marker, read once, validated and deleted. The first
// read of a restarted copy waits for the marker, since the updater writes it after the start.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/folders/folders.h"
#include "update/durable/completion_marker.h"

namespace ombrel::app {

inline constexpr std::string_view kStartupHealthRequestName = "update-health-request.json";

// "update-health-request.json", as the installer leaves it.
struct startupHealthRequest {
  std::string path, token, version, createdAt;
};
// Strict: unknown keys, duplicates and protocols other than 1 are refused.
base::Result<startupHealthRequest> parseStartupHealthRequest(std::string_view bytes);

struct UpdateHandoverOptions {
  std::filesystem::path state_dir;  // the completion marker's folder
  platform::EnvLookup env = platform::ProcessEnv;
  std::chrono::milliseconds marker_poll{50};
  std::chrono::milliseconds marker_wait{240000};
};

// The process-wide flags: acknowledged (an acknowledgement was written) and wait-taken.
class UpdateHandover {
 public:
  explicit UpdateHandover(UpdateHandoverOptions options);

  // Both acknowledgements, always; their failures joined.
  base::Error AcknowledgeStartupHealth(std::string_view running_version);
  base::Error AcknowledgeStartupHealthFromEnvironment(std::string_view running_version);
  base::Error acknowledgePendingStartupHealth(std::string_view running_version);

  base::Result<std::optional<update::CompletionMarker>> ConsumeCompletionMarker();
  bool shouldWaitForStartupCompletionMarker();

 private:
  UpdateHandoverOptions o_;
  std::atomic<bool> acknowledged_{false};
  std::atomic<bool> wait_taken_{false};
};

// The one of this process, over the configuration folder and the process environment (the
// health request's variables as TakeUpdateHandoverEnvironment took them, when it ran).
UpdateHandover& ProcessUpdateHandover();

// The updater's restart hands the health request (its token among it) over in the environment:
// read once at the very start, before any thread, and taken out of the process environment so
// that nothing the program starts later inherits it. "NAME=value" for each variable that was set.
std::vector<std::string> TakeUpdateHandoverEnvironment();

}  // namespace ombrel::app
