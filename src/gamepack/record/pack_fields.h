// The field tables of the pack records and of the definition document they embed (source files
// only): the one writer and the gateway's loose reader both go by them.
#pragma once

#include <tuple>

#include "base/formats/json_record.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::bindings {

constexpr auto JsonFieldsOf(const DefaultKeyBinding*) {
  using V = DefaultKeyBinding;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("key", &V::Key, kOmitIfEmpty),
      JsonKey("modifiers", &V::Modifiers, kOmitIfEmpty),
      JsonKey("type", &V::Type, kOmitIfEmpty),
      JsonKey("button", &V::Button, kOmitIfEmpty),
      JsonKey("device_id", &V::DeviceID, kOmitIfEmpty),
      JsonKey("axis", &V::Axis, kOmitIfEmpty),
      JsonKey("activation_mode", &V::ActivationMode, kOmitIfEmpty),
      JsonKey("hold_duration", &V::HoldDuration, kOmitIfEmpty),
      JsonKey("double_tap", &V::DoubleTap, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const DefaultActionDef*) {
  using V = DefaultActionDef;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("type", &V::Type, kOmitIfEmpty),
      JsonKey("actions", &V::Actions, kOmitIfEmpty),
      JsonKey("inter_action_delay_ms", &V::InterActionDelayMs, kOmitIfEmpty),
      JsonKey("translations", &V::Translations, kOmitIfEmpty),
      JsonKey("description", &V::Description),
      JsonKey("category", &V::Category),
      JsonKey("successiveCalls", &V::SuccessiveCalls, kOmitIfEmpty),
      JsonKey("default_key", &V::DefaultKey, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const ActionDefaultMap*) {
  using V = ActionDefaultMap;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("schema_version", &V::SchemaVersion),
      JsonKey("game", &V::Game, kOmitIfEmpty),
      JsonKey("game_version", &V::GameVersion, kOmitIfEmpty),
      JsonKey("actions", &V::Actions),
  };
}

}  // namespace ombrel::bindings

namespace ombrel::gamepack {

constexpr auto JsonFieldsOf(const TerminologyEntry*) {
  using V = TerminologyEntry;
  using base::JsonKey;
  return std::tuple{
      JsonKey("term", &V::Term),
      JsonKey("meaning", &V::Meaning),
  };
}

constexpr auto JsonFieldsOf(const Pack*) {
  using V = Pack;
  using base::JsonKey;
  return std::tuple{
      JsonKey("schemaVersion", &V::SchemaVersion),
      JsonKey("name", &V::Name),
      JsonKey("targetGame", &V::TargetGame),
      JsonKey("gameVersion", &V::GameVersion),
      JsonKey("description", &V::Description),
      JsonKey("playerActivity", &V::PlayerActivity),
      JsonKey("terminology", &V::Terminology),
      JsonKey("suggestedWakeWord", &V::SuggestedWakeWord),
      JsonKey("defaultConfirmActions", &V::DefaultConfirmActions),
      JsonKey("definition", &V::Definition),
  };
}

constexpr auto JsonFieldsOf(const ResolveContent*) {
  using V = ResolveContent;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("source", &V::Source),
      JsonKey("packageId", &V::PackageID, kOmitIfEmpty),
      JsonKey("releaseId", &V::ReleaseID, kOmitIfEmpty),
      JsonKey("digest", &V::Digest, kOmitIfEmpty),
      JsonKey("pack", &V::Pack),
  };
}

}  // namespace ombrel::gamepack
