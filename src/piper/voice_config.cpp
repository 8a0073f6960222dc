#include "piper/voice_config.h"

#include <nlohmann/json.hpp>

#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "base/text/unicode.h"

namespace ombrel::piper {
namespace {

using nlohmann::json;

const json* Member(const json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// A number where one may stand, else the default.
base::Result<double> Scale(const json* inference, const char* key, double fallback) {
  const json* v = Member(inference, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_number()) return base::Failf("voice config: inference.{} is not a number", key);
  const double d = v->get<double>();
  if (!(d >= 0 && d <= 10)) return base::Failf("voice config: inference.{} is out of range", key);
  return d;
}

}  // namespace

base::Result<VoiceConfig> ParseVoiceConfig(std::string_view text) {
  json doc = base::ParseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return base::Failf("voice config is not a JSON object");
  VoiceConfig cfg;

  const json* rate = Member(Member(&doc, "audio"), "sample_rate");
  if (!rate || !rate->is_number_integer()) return base::Failf("voice config: audio.sample_rate is missing");
  const int64_t r = rate->get<int64_t>();
  if (r < 1000 || r > 192000) return base::Failf("voice config: audio.sample_rate {} is out of range", r);
  cfg.sampleRate = static_cast<int>(r);

  cfg.phonemeType = "espeak";
  if (const json* t = Member(&doc, "phoneme_type"); t && !t->is_null()) {
    if (!t->is_string()) return base::Failf("voice config: phoneme_type is not text");
    cfg.phonemeType = t->get<std::string>();
  }
  if (cfg.phonemeType != "espeak" && cfg.phonemeType != "text") {
    return base::Failf("voice config: phoneme_type {:?} is not supported", cfg.phonemeType);
  }
  if (cfg.phonemeType == "espeak") {
    const json* voice = Member(Member(&doc, "espeak"), "voice");
    if (!voice || !voice->is_string() || voice->get<std::string>().empty()) {
      return base::Failf("voice config: espeak.voice is missing");
    }
    cfg.espeakVoice = voice->get<std::string>();
  }

  const json* map = Member(&doc, "phoneme_id_map");
  if (!map || !map->is_object() || map->empty()) return base::Failf("voice config: phoneme_id_map is missing");
  for (const auto& [symbol, ids] : map->items()) {
    const base::DecodedRune rune = base::DecodeRune(symbol);
    if (symbol.empty() || rune.width != symbol.size() ||
        (rune.cp == base::kReplacementChar && symbol != "\uFFFD")) {
      return base::Failf("voice config: phoneme_id_map key {:?} is not one character", symbol);
    }
    if (!ids.is_array() || ids.empty()) {
      return base::Failf("voice config: phoneme_id_map[{:?}] is not a list of ids", symbol);
    }
    std::vector<int64_t>& out = cfg.phonemeIDs[rune.cp];
    for (const json& id : ids) {
      if (!id.is_number_integer() || id.get<int64_t>() < 0) {
        return base::Failf("voice config: phoneme_id_map[{:?}] holds an invalid id", symbol);
      }
      out.push_back(id.get<int64_t>());
    }
  }
  for (char32_t needed : {U'_', U'^', U'$'}) {
    if (!cfg.phonemeIDs.contains(needed)) {
      return base::Failf("voice config: phoneme_id_map lacks {:?}",
                         needed == U'_' ? "_" : needed == U'^' ? "^" : "$");
    }
  }

  const json* inference = Member(&doc, "inference");
  auto noise = Scale(inference, "noise_scale", cfg.noiseScale);
  auto length = Scale(inference, "length_scale", cfg.lengthScale);
  auto noise_w = Scale(inference, "noise_w", cfg.noiseW);
  if (!noise) return base::Fail(noise.error());
  if (!length) return base::Fail(length.error());
  if (!noise_w) return base::Fail(noise_w.error());
  cfg.noiseScale = *noise;
  cfg.lengthScale = *length;
  cfg.noiseW = *noise_w;

  if (const json* n = Member(&doc, "num_speakers"); n && !n->is_null()) {
    if (!n->is_number_integer() || n->get<int64_t>() < 1 || n->get<int64_t>() > 100000) {
      return base::Failf("voice config: num_speakers is invalid");
    }
    cfg.numSpeakers = static_cast<int>(n->get<int64_t>());
  }
  return cfg;
}

base::Result<VoiceConfig> LoadVoiceConfig(const std::filesystem::path& model) {
  std::filesystem::path path = model;
  path += ".json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::path sibling = model;
    sibling.replace_extension(".json");
    if (std::filesystem::exists(sibling, ec)) path = sibling;
  }
  auto text = base::ReadUserFile(path, kVoiceConfigLimit);
  if (!text) return base::Fail(base::Wrapf(text.error(), "read voice config"));
  auto cfg = ParseVoiceConfig(*text);
  if (!cfg) return base::Fail(base::Wrapf(cfg.error(), "{}", path.string()));
  return cfg;
}

}  // namespace ombrel::piper
