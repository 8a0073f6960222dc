// The local sources the resolver matches besides the learned cache: a profile's manual
// commands, its sequence triggers and the learned commands it carries along.
#pragma once

#include <string>
#include <vector>

namespace ombrel::resolver {

// One manual voice command of a profile, built by the caller from the profile.
struct ManualCommand {
  std::string ID{};
  std::string Phrase{};  // as the user wrote it
  std::vector<std::string> Aliases{};
  std::string Action{};
  std::string ActionType{};  // passed through to the result
  std::string InputKind{};   // passed through to the result
  std::string TtsResponse{};
  bool Enabled = false;
  // The profile always confirms this action: forgiving matching demands a higher score.
  bool SafetySensitive = false;
};

struct SequenceEntry {
  std::string ID{};  // becomes the result's action
  std::string TriggerPhrase{};
  bool Enabled = false;
};

// Passed with the manual commands and not used: learned phrases live in the learned cache.
struct LearnedCommand {
  std::string ID{};
  std::string Phrase{};
  std::string Action{};
  std::string ActionType{};
  float Confidence = 0;
};

}  // namespace ombrel::resolver
