// The cloud vision exchange and text recognition results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// A watcher's last semantic state, kept between runs and sent back for comparison.
struct WatcherSemanticState {
  bool Active = false;    // "active"
  std::string State{};      // "state"
  std::string Content{};    // "content"
  double Confidence = 0;  // "confidence"
};

// Who asks and in which game.
struct VisionContext {
  std::string GameID{};             // "gameId"
  std::string GameName{};           // "gameName", omitted when empty
  std::string ProfileID{};          // "profileId"
  std::string ProfileName{};        // "profileName", omitted when empty
  std::string UserID{};             // "userId"
  std::string WatcherID{};          // "watcherId", omitted when empty
  std::string WatcherType{};        // "watcherType", omitted when empty; "sniper" for focus capture
  std::string PersonalityID{};      // "personalityId", omitted when empty
  std::string PersonalityPrompt{};  // "personalityPrompt", omitted when empty
};

// Keys are camelCase except the four snake_case ones the gateway shares with its other
// messages.
struct VisionRequest {
  std::string Image{};              // "image": PNG, standard Base64
  std::string PreviousImage{};      // "previousImage", omitted when empty
  std::string Prompt{};             // "prompt"
  std::string Mode{};               // "mode": "analysis" or "region_suggestion"
  bool Compare = false;           // "compare", omitted when false
  std::string ImagePresentation{};  // "imagePresentation", omitted when empty
  std::string CurrentOCRText{};     // "currentOcrText", omitted when empty
  std::string PreviousOCRText{};    // "previousOcrText", omitted when empty
  std::optional<WatcherSemanticState> PreviousState{};  // "previousState", omitted when absent
  bool AllowUsefulFollowUps = false;  // "allowUsefulFollowUps", omitted when false
  VisionContext Context{};          // "context"
  int64_t LookupCapability = 0;   // "lookup_capability", omitted when 0
  std::string RequestID{};          // "request_id", omitted when empty
  std::string SpeechLocale{};       // "speech_locale", omitted when empty
  std::string ResponseLocale{};     // "response_locale", omitted when empty
};

struct VisionResponse {
  std::string Type{};       // "type": the mode that was answered
  std::string Content{};    // "content", omitted when empty
  double Confidence = 0;  // "confidence"
  bool Active = false;    // "active"
  std::string State{};      // "state", omitted when empty
  bool Renotify = false;  // "renotify", omitted when false
};

struct VisionLookupSource {
  std::string Title{};   // "title"
  std::string URL{};     // "url"
  std::string Domain{};  // "domain"
};

// Each field but "status" is omitted when empty.
struct VisionLookupMetadata {
  std::string Status{};                       // "status"
  std::string Answer{};                       // "answer"
  double Confidence = 0;                    // "confidence"
  std::vector<VisionLookupSource> Sources{};  // "sources"
  std::string RetrievedAt{};                  // "retrievedAt"
  std::string SourceTime{};                   // "sourceTime"
  std::string ExpiresAt{};                    // "expiresAt"
  std::string Cache{};                        // "cache"
};

struct FocusAnalysisResult {
  std::string Content{};                        // "content"
  double Confidence = 0;                      // "confidence"
  std::optional<VisionLookupMetadata> Lookup{}; // "lookup", omitted when absent
};

struct OCRResult {
  std::string Text{};        // "text"
  double Confidence = 0;   // "confidence"
  bool IsNumber = false;   // "isNumber"
  double NumberValue = 0;  // "numberValue"
};

void WriteJson(base::JsonWriter& w, const WatcherSemanticState& v);
void WriteJson(base::JsonWriter& w, const VisionContext& v);
void WriteJson(base::JsonWriter& w, const VisionRequest& v);
void WriteJson(base::JsonWriter& w, const VisionResponse& v);
void WriteJson(base::JsonWriter& w, const VisionLookupSource& v);
void WriteJson(base::JsonWriter& w, const VisionLookupMetadata& v);
void WriteJson(base::JsonWriter& w, const FocusAnalysisResult& v);
void WriteJson(base::JsonWriter& w, const OCRResult& v);
base::Error ReadJson(const nlohmann::json& j, VisionResponse& out);
base::Error ReadJson(const nlohmann::json& j, VisionLookupSource& out);
base::Error ReadJson(const nlohmann::json& j, VisionLookupMetadata& out);

}  // namespace ombrel::engine
