// The large tables the resolver benchmarks measure with: manual commands ("verb adjective
// noun") and a learned cache ("verb the adjective noun"), 10,000 of each unless a run asks for
// another size (up to 100,000), each phrase unique, with verbs of their own so that the two
// lists never collide. The first n entries of a larger table are the table of n.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/manual/manual_match_index.h"

namespace ombrel::bench {

inline constexpr std::array<const char*, 20> kVerbs{
    "toggle", "check", "scan",  "route", "charge",    "cycle", "focus", "track", "prime", "purge",
    "vent",   "flush", "align", "tune",  "calibrate", "sync",  "ping",  "arm",   "load",  "patch"};
inline constexpr std::array<const char*, 25> kAdjectives{
    "red",    "blue",   "green", "amber", "violet", "silver", "golden",  "crimson", "ivory",
    "azure",  "copper", "bronze", "scarlet", "indigo", "jade", "onyx", "coral", "teal", "khaki",
    "maroon", "olive",  "pearl", "ruby",  "sable",  "topaz"};
inline constexpr std::array<const char*, 200> kNouns{
    "reactor",    "thruster",   "shield",    "sensor",    "turret",    "beacon",    "scanner",
    "engine",     "battery",    "capacitor", "antenna",   "radiator",  "injector",  "compressor",
    "generator",  "stabilizer", "converter", "regulator", "amplifier", "transmitter",
    // Nouns past the first 20 only appear past the first 10,000 combinations, so the
    // tables of 10,000 and fewer are the same as before.
    "valve", "pump", "gear", "hatch", "airlock", "rudder", "aileron", "flap", "throttle", "piston",
    "rotor", "turbine", "nozzle", "boiler", "furnace", "condenser", "filter", "gauge", "dial",
    "lever", "relay", "fuse", "breaker", "cable", "wire", "conduit", "manifold", "duct", "hose",
    "tank", "reservoir", "canister", "cartridge", "magazine", "barrel", "cannon", "launcher",
    "missile", "torpedo", "rocket", "drone", "satellite", "radar", "sonar", "lidar", "laser",
    "maser", "emitter", "receiver", "modem", "console", "terminal", "display", "screen", "panel",
    "cockpit", "bridge", "deck", "hangar", "dock", "cargo", "locker", "vault", "bunker", "cabin",
    "galley", "lounge", "brig", "armory", "workshop", "garage", "elevator", "ladder", "door",
    "porthole", "hull", "keel", "mast", "sail", "anchor", "winch", "crane", "hook", "pulley",
    "spring", "bearing", "axle", "wheel", "tire", "brake", "clutch", "gearbox", "frame", "bumper",
    "spoiler", "mirror", "headlight", "taillight", "siren", "horn", "alarm", "bell", "whistle",
    "speaker", "microphone", "camera", "telescope", "periscope", "gyroscope", "altimeter",
    "barometer", "thermometer", "chronometer", "clock", "timer", "counter", "meter", "ballast",
    "propeller", "impeller", "blower", "fan", "cooler", "heater", "chiller", "freezer", "oven",
    "kettle", "blender", "mixer", "drill", "hammer", "wrench", "spanner", "chisel", "lathe",
    "anvil", "crucible", "kiln", "smelter", "refinery", "dynamo", "magneto", "alternator",
    "rectifier", "transformer", "solenoid", "coil", "magnet", "electrode", "cathode", "transistor",
    "resistor", "inductor", "oscillator", "modulator", "encoder", "processor", "computer",
    "navigator", "autopilot", "locator", "detector", "projector", "reflector", "absorber",
    "thermostat", "hydrant", "sprinkler", "extinguisher", "purifier", "scrubber", "recycler",
    "collector", "harvester", "extractor", "winglet", "fuselage", "nacelle", "spindle"};
inline constexpr std::array<const char*, 20> kLearnedVerbs{
    "engage", "divert", "boost",   "monitor", "isolate", "reroute", "overclock", "inspect", "stow",
    "seal",   "power",  "dampen",  "pulse",   "deflect", "jettison", "ignite",   "sweep",  "hail",
    "survey", "probe"};

inline constexpr size_t kTableSize = 10000;  // the size of a run that names none
// The sizes a run may ask for: every phrase stays unique up to verbs x adjectives x nouns.
inline constexpr std::array<size_t, 3> kGrowthSizes{1000, 10000, 100000};
inline constexpr size_t kMaxTableSize = 20 * 25 * 200;

struct Words {
  std::string verb, adjective, noun;
};

inline Words Combination(size_t i, const std::array<const char*, 20>& verbs) {
  return {verbs[i % verbs.size()], kAdjectives[(i / verbs.size()) % kAdjectives.size()],
          kNouns[(i / (verbs.size() * kAdjectives.size())) % kNouns.size()]};
}

// The manual command i says "verb adjective noun" and acts on "action_i".
inline std::vector<resolver::ManualCommand> LargeManualCommands(size_t count = kTableSize) {
  std::vector<resolver::ManualCommand> out;
  for (size_t i = 0; i < count; ++i) {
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

inline resolver::CacheFile LargeLearnedCache(size_t count = kTableSize) {
  resolver::CacheFile file;
  for (size_t i = 0; i < count; ++i) {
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

// The sizes of a "--size" argument: one size or a comma-separated list, each from 1 to
// kMaxTableSize, in rising order; nothing when the text is not such a list.
inline std::optional<std::vector<size_t>> ParseSizes(const std::string& text) {
  std::vector<size_t> out;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::string item = text.substr(from, comma - from);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || n == 0 || n > kMaxTableSize) return std::nullopt;
    if (!out.empty() && n <= out.back()) return std::nullopt;
    out.push_back(static_cast<size_t>(n));
    from = comma + 1;
  }
  return out;
}

// A figure's growth between two sizes, as a factor per tenfold of the size: 1 is flat, 10 is
// what a scan of the whole table gives.
inline double GrowthPerTenfold(size_t smaller, double atSmaller, size_t larger, double atLarger) {
  if (atSmaller <= 0 || larger <= smaller) return 0;
  return std::pow(atLarger / atSmaller, 1.0 / std::log10(static_cast<double>(larger) / smaller));
}

}  // namespace ombrel::bench
