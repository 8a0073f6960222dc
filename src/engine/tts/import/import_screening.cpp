#include "engine/tts/import/import_screening.h"
#include "base/formats/nesting_refusal.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/text/ascii.h"
#include "base/formats/json_raw.h"
#include "base/text/unicode.h"

namespace ombrel::tts {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Under the Windows rules: a share or device path ("\\server", "//?/"), a drive followed by a
// separator ("C:\"), or the object-path form ("\??\C:\").
bool WindowsAbsolute(std::string_view t) {
  if (t.size() >= 2 && IsSeparator(t[0]) && IsSeparator(t[1])) return true;
  if (t.size() >= 3 && static_cast<unsigned char>(t[0]) < 0x80 && t[1] == ':' &&
      IsSeparator(t[2])) {
    return true;
  }
  if (t.size() >= 4 && IsSeparator(t[0]) && t[1] == '?' && t[2] == '?' && IsSeparator(t[3])) {
    for (size_t i = 4; i < t.size(); ++i) {
      if (IsSeparator(t[i])) return true;
    }
  }
  return false;
}

bool HasParentPiece(std::string_view t) {
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || IsSeparator(t[i])) {
      if (t.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool ExecutableExtension(std::string_view t) {
  const std::string ext = pathExtension(t);
  static const std::set<std::string, std::less<>> kExtensions = {
      ".exe", ".com", ".scr", ".msi", ".dll", ".bat", ".cmd", ".ps1", ".sh", ".js", ".py"};
  return kExtensions.contains(ext);
}

// --- reading the metadata from raw JSON ---

base::Error WrongType(std::string_view key, std::string_view want) {
  return base::Error::Format("{:?} must be {}", key, want);
}

// JSON null leaves a field as it was.
bool IsNull(std::string_view value) { return base::KindOfJson(value) == base::JsonKind::kNull; }

// Calls each(key, value) for the members of an object value; null is an empty object.
template <typename Each>
base::Error ForMembers(std::string_view key, std::string_view value, Each&& each) {
  if (IsNull(value)) return {};
  if (base::KindOfJson(value) != base::JsonKind::kObject) return WrongType(key, "an object");
  for (const auto& [k, v] : base::SplitJsonObject(value)) TRY(each(k, v));
  return {};
}

base::Error DecodeMetadata(std::string_view object, importedPiperConfig* config) {
  return ForMembers("", object, [&](const std::string& key, std::string_view value) -> base::Error {
    if (base::EqualFoldASCII(key, "audio")) {
      return ForMembers(key, value, [&](const std::string& k, std::string_view v) -> base::Error {
        if (base::EqualFoldASCII(k, "sample_rate")) return readJSONInteger(k, v, &config->sampleRate);
        return {};
      });
    }
    if (base::EqualFoldASCII(key, "dataset")) return readJSONText(key, value, &config->dataset);
    if (base::EqualFoldASCII(key, "language")) {
      piperLanguage& lang = config->language;
      return ForMembers(key, value, [&](const std::string& k, std::string_view v) -> base::Error {
        for (auto [name, field] : {std::pair{"code", &lang.code}, std::pair{"family", &lang.family},
                                   std::pair{"region", &lang.region},
                                   std::pair{"name_english", &lang.name_english},
                                   std::pair{"name_native", &lang.name_native}}) {
          if (base::EqualFoldASCII(k, name)) return readJSONText(k, v, field);
        }
        return {};
      });
    }
    if (base::EqualFoldASCII(key, "num_speakers")) {
      return readJSONInteger(key, value, &config->numSpeakers);
    }
    if (base::EqualFoldASCII(key, "speaker_id_map")) {
      return ForMembers(key, value, [&](const std::string& name, std::string_view v) -> base::Error {
        int64_t id = 0;
        TRY(readJSONInteger(name, v, &id));
        config->speakerIDMap[name] = id;
        return {};
      });
    }
    return {};
  });
}

base::Error ValidateMetadata(importedPiperConfig& config) {
  if (config.sampleRate < kMinPiperSampleRate || config.sampleRate > kMaxPiperSampleRate) {
    return base::Error::New("piper config has an invalid sample rate");
  }
  config.language.code = canonicalPiperLanguage(config.language.code);
  if (config.language.code.empty()) {
    return base::Error::New("piper config is missing a valid language code");
  }
  if (config.numSpeakers < 0 || config.numSpeakers > kMaxPiperSpeakers) {
    return base::Error::Format("piper speaker count must be between 1 and {}", kMaxPiperSpeakers);
  }
  std::set<int64_t> ids;
  int64_t highest = -1;
  for (const auto& [name, id] : config.speakerIDMap) {
    if (cleanDisplayName(name, "").empty() || id < 0 || id > kMaxPiperSpeakerID) {
      return base::Error::New("piper config has invalid speaker metadata");
    }
    if (!ids.insert(id).second) {
      return base::Error::New("piper config maps multiple names to one speaker ID");
    }
    highest = std::max(highest, id);
  }
  if (config.numSpeakers == 0) config.numSpeakers = highest + 1 > 0 ? highest + 1 : 1;
  if (highest >= config.numSpeakers) return base::Error::New("piper speaker ID exceeds num_speakers");
  return {};
}

}  // namespace

std::string pathExtension(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  std::string ext;
  for (char c : path.substr(dot)) ext += base::LowerASCII(c);
  return ext;
}

base::Error readJSONInteger(std::string_view key, std::string_view value, int64_t* out) {
  if (IsNull(value)) return {};
  if (base::KindOfJson(value) != base::JsonKind::kNumber) return WrongType(key, "an integer");
  int64_t v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size()) {
    return WrongType(key, "an integer");  // a fraction, an exponent or out of range
  }
  *out = v;
  return {};
}

base::Error readJSONText(std::string_view key, std::string_view value, std::string* out) {
  if (IsNull(value)) return {};
  if (base::KindOfJson(value) != base::JsonKind::kString) return WrongType(key, "a string");
  *out = base::DecodeJsonString(value);
  return {};
}

base::Error requireJSONEOF(std::string_view text, size_t end) {
  size_t rest = end;
  while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t' || text[rest] == '\n' ||
                                text[rest] == '\r')) {
    ++rest;
  }
  if (rest == text.size()) return {};
  auto next = base::JsonValueEnd(text, rest);
  if (!next) return next.error();
  return base::Error::New("multiple JSON values are not allowed");
}

base::Result<importedPiperConfig> parseImportedPiperConfig(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxImportedConfigBytes) ||
      !base::IsValidUtf8(bytes)) {
    return base::Failf("piper config must be non-empty bounded UTF-8 JSON");
  }
  auto end = base::JsonValueEnd(bytes, 0);
  if (!end) return base::Fail(base::Wrap(end.error(), "decode Piper config"));
  TRY_WRAP(requireJSONEOF(bytes, *end), "decode Piper config");
  if (base::KindOfJson(bytes) != base::JsonKind::kObject) {
    return base::Failf("piper config must be a JSON object");
  }
  const std::string_view object = base::TrimUnicodeSpace(bytes.substr(0, *end));
  TRY(rejectUnsafeConfigValue("", object, 0));
  importedPiperConfig config;
  TRY_WRAP(DecodeMetadata(object, &config), "decode Piper config metadata");
  TRY(ValidateMetadata(config));
  return config;
}

base::Error rejectUnsafeConfigValue(std::string_view key, std::string_view value, int depth) {
  if (depth > kMaxConfigNesting) return base::RefusedNesting(base::Error::New("piper config nesting is too deep"));
  if (dangerousConfigKey(key)) {
    return base::Error::Format("piper config contains unsupported external reference field {:?}",
                               key);
  }
  switch (base::KindOfJson(value)) {
    case base::JsonKind::kObject:
      for (const auto& [k, v] : base::SplitJsonObject(value)) {
        TRY(rejectUnsafeConfigValue(k, v, depth + 1));
      }
      return {};
    case base::JsonKind::kArray:
      for (std::string_view element : base::SplitJsonArray(value)) {
        TRY(rejectUnsafeConfigValue(key, element, depth + 1));
      }
      return {};
    case base::JsonKind::kString:
      if (unsafeConfigString(base::DecodeJsonString(value))) {
        return base::Error::Format(
            "piper config field {:?} contains an unsupported path, URL, or executable reference",
            key);
      }
      return {};
    default:
      return {};
  }
}

bool dangerousConfigKey(std::string_view key) {
  std::string folded;
  for (char c : base::ToLowerSimple(base::TrimUnicodeSpace(key))) {
    if (c != '_' && c != '-') folded += c;
  }
  for (std::string_view word : {"externaldata", "externalpath", "modelpath", "executable",
                                "command", "script", "url", "uri"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

bool isWindowsAbsolutePath(std::string_view text) {
  return text.size() >= 3 && IsAsciiLetter(text[0]) && text[1] == ':' && IsSeparator(text[2]);
}

bool unsafeConfigString(std::string_view text) {
  const std::string_view t = base::TrimUnicodeSpace(text);
  const std::string lower = base::ToLowerSimple(t);
  if (lower.find("://") != std::string::npos || lower.starts_with("file:") ||
      lower.starts_with("data:") || lower.starts_with("javascript:")) {
    return true;
  }
  if (t.find('\0') != std::string_view::npos) return true;
  if (WindowsAbsolute(t) || isWindowsAbsolutePath(t)) return true;
  // The program runs on POSIX systems too, where a leading "/" is an absolute path.
  if (t.starts_with('/')) return true;
  if (HasParentPiece(t)) return true;
  return ExecutableExtension(t);
}

std::string canonicalPiperLanguage(std::string_view tag) {
  std::string t(base::TrimUnicodeSpace(tag));
  for (char& c : t) {
    if (c == '_') c = '-';
  }
  if (t.empty() || t.size() > kMaxLanguageTagBytes || t.front() == '-' || t.back() == '-' ||
      t.find("--") != std::string::npos) {
    return "";
  }
  std::string out;
  size_t start = 0;
  for (size_t index = 0; start <= t.size(); ++index) {
    size_t stop = t.find('-', start);
    if (stop == std::string::npos) stop = t.size();
    std::string piece = t.substr(start, stop - start);
    const bool letters = std::all_of(piece.begin(), piece.end(), IsAsciiLetter);
    const bool digits = std::all_of(piece.begin(), piece.end(), IsAsciiDigit);
    const bool alnum = std::all_of(piece.begin(), piece.end(),
                                   [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
    if (index == 0) {
      if (!letters || piece.size() < 2 || piece.size() > 3) return "";
      for (char& c : piece) c = base::LowerASCII(c);
    } else if (letters && piece.size() == 4) {
      for (char& c : piece) c = base::LowerASCII(c);
      piece[0] = base::UpperASCII(piece[0]);
    } else if (letters && piece.size() == 2) {
      for (char& c : piece) c = base::UpperASCII(c);
    } else if (digits && piece.size() == 3) {
      // stays
    } else if (alnum && piece.size() >= 5 && piece.size() <= 8) {
      for (char& c : piece) c = base::LowerASCII(c);
    } else {
      return "";
    }
    if (index > 0) out += '-';
    out += piece;
    start = stop + 1;
  }
  return out;
}

std::string cleanDisplayName(std::string_view text, std::string_view fallback) {
  std::string_view rest = base::TrimUnicodeSpace(text);
  std::string out;
  while (!rest.empty()) {
    const base::DecodedRune r = base::DecodeRune(rest);
    rest.remove_prefix(r.width);
    if (r.cp <= 0x1f || (r.cp >= 0x7f && r.cp <= 0x9f)) continue;
    const std::string encoded = base::EncodeUtf8(r.cp);
    if (out.size() + encoded.size() > kMaxDisplayNameBytes) break;
    out += encoded;
  }
  const std::string_view trimmed = base::TrimUnicodeSpace(out);
  if (trimmed.empty()) return std::string(fallback);
  return std::string(trimmed);
}

}  // namespace ombrel::tts
