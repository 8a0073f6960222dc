// The large tables the resolver benchmarks measure with: 10,000 manual commands ("verb
// adjective noun") and a learned cache of 10,000 entries ("verb the adjective noun"), each
// phrase unique, with verbs of their own so that the two lists never collide.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/resolver/cache_records.h"
#include "engine/resolver/manual_match_index.h"

namespace ombrel::bench {

inline constexpr std::array<const char*, 20> kVerbs{
    "toggle", "check", "scan",  "route", "charge",    "cycle", "focus", "track", "prime", "purge",
    "vent",   "flush", "align", "tune",  "calibrate", "sync",  "ping",  "arm",   "load",  "patch"};
inline constexpr std::array<const char*, 25> kAdjectives{
    "red",    "blue",   "green", "amber", "violet", "silver", "golden",  "crimson", "ivory",
    "azure",  "copper", "bronze", "scarlet", "indigo", "jade", "onyx", "coral", "teal", "khaki",
    "maroon", "olive",  "pearl", "ruby",  "sable",  "topaz"};
inline constexpr std::array<const char*, 20> kNouns{
    "reactor",    "thruster",   "shield",    "sensor",    "turret",    "beacon",    "scanner",
    "engine",     "battery",    "capacitor", "antenna",   "radiator",  "injector",  "compressor",
    "generator",  "stabilizer", "converter", "regulator", "amplifier", "transmitter"};
inline constexpr std::array<const char*, 20> kLearnedVerbs{
    "engage", "divert", "boost",   "monitor", "isolate", "reroute", "overclock", "inspect", "stow",
    "seal",   "power",  "dampen",  "pulse",   "deflect", "jettison", "ignite",   "sweep",  "hail",
    "survey", "probe"};

inline constexpr size_t kTableSize = 10000;

struct Words {
  std::string verb, adjective, noun;
};

inline Words Combination(size_t i, const std::array<const char*, 20>& verbs) {
  return {verbs[i % verbs.size()], kAdjectives[(i / verbs.size()) % kAdjectives.size()],
          kNouns[(i / (verbs.size() * kAdjectives.size())) % kNouns.size()]};
}

// The manual command i says "verb adjective noun" and acts on "action_i".
inline std::vector<resolver::ManualCommand> LargeManualCommands() {
  std::vector<resolver::ManualCommand> out;
  for (size_t i = 0; i < kTableSize; ++i) {
    Words w = Combination(i, kVerbs);
    resolver::ManualCommand c;
    c.ID = "m" + std::to_string(i);
    c.Phrase = w.verb + " " + w.adjective + " " + w.noun;
    c.Action = "action_" + std::to_string(i);
    c.ActionType = "keyboard";
    c.Enabled = true;
    out.push_back(std::move(c));
  }
  return out;
}

// What a player says for manual command i when the forgiving match must find it.
inline std::string ForgivingUtterance(size_t i) {
  Words w = Combination(i, kVerbs);
  return "please " + w.verb + " the " + w.adjective + " " + w.noun + "s";
}

inline std::string LearnedPhrase(size_t i) {
  Words w = Combination(i, kLearnedVerbs);
  return w.verb + " the " + w.adjective + " " + w.noun;
}

inline resolver::CacheFile LargeLearnedCache() {
  resolver::CacheFile file;
  for (size_t i = 0; i < kTableSize; ++i) {
    Words w = Combination(i, kLearnedVerbs);
    resolver::CacheEntry e;
    e.Phrase = LearnedPhrase(i);
    e.Action = "learned_" + std::to_string(i);
    e.ActionType = "single_action";
    e.Source = "learned";
    e.EntryKind = "primary";
    e.AliasGroup = e.Phrase;
    e.Confidence = 0.9;
    e.Keywords = {w.verb, w.adjective, w.noun};
    e.MaxGap = 1;
    e.SpeechLocale = "en-US";
    e.ResponseLocale = "en-US";
    e.InputPolicyID = "lp1_in";
    e.OutputPolicyID = "lp1_out";
    e.ProducerPolicyID = "lp1_producer";
    file.Entries.push_back(std::move(e));
  }
  return file;
}

}  // namespace ombrel::bench
