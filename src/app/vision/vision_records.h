// The vision page's records as the UI sends and receives them (camelCase keys; a key marked
// "omitted" is left out when empty, zero, false or absent), and their mapping to the engine's
// watcher definition.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "engine/records/watcher_config.h"
#include "engine/vision/watcher_list_editor.h"
#include "engine/records/watcher_state.h"

namespace ombrel::app {

struct WatcherResultDTO {
  std::string kind;
  bool visualNotification = false;
  std::string speechMode;
  std::string fixedText;      // omitted
  std::string bindingSetId;   // omitted
  std::string systemCommand;  // omitted
};

struct WatcherDetectorDTO {
  std::string kind;
  double changeThresholdPercent = 0;  // omitted
  std::string intent;                 // omitted
  bool allowUsefulFollowUps = false;  // omitted
  bool requiresComparison = false;    // omitted
};

struct WatcherDTO {
  int64_t schemaVersion = 0;
  std::string id, name, profileId;
  engine::Rect region;
  std::optional<engine::NormalizedRect> windowRelativeRegion;  // omitted
  std::string windowAnchorProcessName;                         // omitted
  WatcherResultDTO result;
  WatcherDetectorDTO detector;
  int64_t frequency = 0;
  int64_t afkTimeoutMinutes = 0;  // omitted
  bool enabled = false;
  std::string activePersonalityId;  // always present
  std::string error;                // why a stored watcher fails validation; omitted when it passes
  std::optional<engine::WatcherStatus> status;  // the engine's account of it, in listings only
};

struct CaptureWindowOptionDTO {
  std::string id, title, processName;
  engine::Rect region;
};

struct WatcherPlanResultDTO {
  std::string requestId, status, description;
  WatcherDTO draft;
  double regionConfidence = 0;
};

nlohmann::json ToJson(const engine::Rect& r);
nlohmann::json ToJson(const WatcherDTO& w);
nlohmann::json ToJson(const engine::WatcherTestResult& t);  // every key present
nlohmann::json ToJson(const engine::VisionState& s);
nlohmann::json ToJson(const CaptureWindowOptionDTO& c);
nlohmann::json ToJson(const WatcherPlanResultDTO& p);
// A record from the UI; unknown keys are ignored, a key of the wrong type is an error.
base::Result<WatcherDTO> WatcherDTOFromJson(const nlohmann::json& j);
base::Result<engine::Rect> RectFromJson(const nlohmann::json& j);

WatcherDTO toWatcherDTO(const engine::WatcherConfig& c);
// The record as the engine stores it: schema 2, texts trimmed, an AFK timeout of 0 read as
// 10; the ID as given (callers decide it).
engine::WatcherConfig watcherConfigOf(const WatcherDTO& d);

}  // namespace ombrel::app
