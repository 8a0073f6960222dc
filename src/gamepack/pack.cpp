#include "gamepack/pack.h"

#include <set>

#include "base/json_encoder.h"
#include "base/quote.h"
#include "base/trim.h"
#include "base/unicode.h"
#include "bindings/parsers/capped_file.h"
#include "bindings/definitions/definition_validation.h"
#include "bindings/definitions/definition_yaml_writer.h"
#include "gamepack/strict_content.h"

namespace ombrel::gamepack {
namespace {

using base::Error;
using base::Result;
using base::JsonWriter;

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

bool cleanText(std::string_view s, size_t limit) {
  return s.size() <= limit && base::IsValidUtf8(s) && s.find('\0') == std::string_view::npos;
}

Error validateMode(const Pack& p, bool runtime) {
  if (p.SchemaVersion != 1) return Error::New("pack schemaVersion must be 1");
  const struct {
    const char* key;
    const std::string& value;
    size_t limit;
  } texts[] = {{"name", p.Name, 120},
               {"targetGame", p.TargetGame, 120},
               {"gameVersion", p.GameVersion, 120},
               {"description", p.Description, 4096},
               {"playerActivity", p.PlayerActivity, 4096},
               {"suggestedWakeWord", p.SuggestedWakeWord, 120}};
  for (const auto& t : texts) {
    if (!cleanText(t.value, t.limit) || (&t.value == &p.Name && blank(p.Name)))
      return Error::Format("invalid pack {}", t.key);
  }
  if (p.Terminology.size() > 100)
    return Error::New("pack may contain at most 100 terminology entries");
  std::set<std::string_view> terms;
  for (const TerminologyEntry& e : p.Terminology) {
    if (blank(e.Term) || !cleanText(e.Term, 120) || !cleanText(e.Meaning, 2048) ||
        !terms.insert(e.Term).second)
      return Error::New("invalid or duplicate terminology entry");
  }
  TRY(runtime ? bindings::ValidateRuntimeDefinition(p.Definition)
              : bindings::ValidatePublicDefinition(p.Definition));
  std::set<std::string_view> ids, confirm;
  for (const auto& a : p.Definition.Actions) ids.insert(a.ID);
  for (const std::string& id : p.DefaultConfirmActions) {
    if (!ids.contains(id) || !confirm.insert(id).second)
      return Error::Format("invalid or duplicate confirmation action {}", base::Quote(id));
  }
  auto bytes = MarshalCanonical(p);
  if (!bytes) return base::Wrap(bytes.error(), "encode pack");
  const int64_t limit = runtime ? kMaxRuntimePackBytes : kMaxPackBytes;
  if (static_cast<int64_t>(bytes->size()) > limit) return Error::Format("pack exceeds {} bytes", limit);
  return {};
}

bool startsWith(std::string_view s, size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

}  // namespace

std::string canonicalFromEncoded(std::string_view in) {
  static constexpr struct {
    std::string_view escape;
    std::string_view raw;
  } kUnescape[] = {{"u003c", "<"},
                   {"u003e", ">"},
                   {"u0026", "&"},
                   {"u2028", "\xE2\x80\xA8"},
                   {"u2029", "\xE2\x80\xA9"}};
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i]);
      continue;
    }
    bool replaced = false;
    for (const auto& u : kUnescape) {
      if (startsWith(in, i + 1, u.escape)) {
        out.append(u.raw);
        i += u.escape.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(in[i]);
      out.push_back(in[++i]);
    }
  }
  return out;
}

void WriteJson(JsonWriter& w, const Pack& p) {
  w.BeginObject()
      .IntField("schemaVersion", p.SchemaVersion)
      .StringField("name", p.Name)
      .StringField("targetGame", p.TargetGame)
      .StringField("gameVersion", p.GameVersion)
      .StringField("description", p.Description)
      .StringField("playerActivity", p.PlayerActivity)
      .ArrayField("terminology", p.Terminology,
                  [](JsonWriter& a, const TerminologyEntry& e) {
                    a.BeginObject().StringField("term", e.Term).StringField("meaning", e.Meaning).EndObject();
                  })
      .StringField("suggestedWakeWord", p.SuggestedWakeWord)
      .StringArrayField("defaultConfirmActions", p.DefaultConfirmActions);
  bindings::WriteJson(w.Key("definition"), p.Definition);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolveContent& c) {
  w.BeginObject()
      .StringField("source", c.Source)
      .StringField("packageId", c.PackageID, base::kOmitEmpty)
      .StringField("releaseId", c.ReleaseID, base::kOmitEmpty)
      .StringField("digest", c.Digest, base::kOmitEmpty);
  WriteJson(w.Key("pack"), c.Pack);
  w.EndObject();
}

Result<std::string> MarshalCanonical(const Pack& pack) {
  JsonWriter w;
  WriteJson(w, pack);
  return canonicalFromEncoded(TRY(w.Finish()));
}

Result<std::string> MarshalCanonical(const ResolveContent& content) {
  JsonWriter w;
  WriteJson(w, content);
  return canonicalFromEncoded(TRY(w.Finish()));
}

Error Validate(const Pack& pack) { return validateMode(pack, false); }
Error ValidateRuntime(const Pack& pack) { return validateMode(pack, true); }

Result<Pack> Decode(std::string_view bytes) {
  Pack pack = TRY(decodePackContent(bytes, kMaxPackBytes));
  TRY(Validate(pack));
  return pack;
}

Result<std::string> ReadPackFile(const std::string& path) {
  return bindings::readCappedFile(path, kMaxPackBytes);
}

Result<std::string> Encode(const Pack& pack) {
  TRY(Validate(pack));
  std::string bytes = TRY(MarshalCanonical(pack));
  if (static_cast<int64_t>(bytes.size()) > kMaxPackBytes)
    return base::Failf("pack exceeds {} bytes", kMaxPackBytes);
  return bytes;
}

std::pair<bindings::ActionDefaultMap, Error> ParseRuntimeDefinition(std::string_view text) {
  auto doc = decodeDefinitionContent(text, bindings::kMaxDefinitionBytes);
  if (!doc) return {{}, doc.error()};
  Error err = bindings::ValidateRuntimeDefinition(*doc);
  return {std::move(*doc), std::move(err)};
}

Result<std::string> FormatDefinition(int64_t schema_version, std::string_view game,
                                     std::string_view game_version,
                                     const std::vector<bindings::DefaultActionDef>& actions) {
  bindings::ActionDefaultMap doc{schema_version, std::string(game), std::string(game_version),
                                 actions};
  TRY(bindings::ValidatePublicDefinition(doc));
  auto yaml = bindings::encodeDefinitionYAML(doc);
  if (!yaml) return base::Fail(base::Wrap(yaml.error(), "encode definition"));
  if (static_cast<int64_t>(yaml->size()) > kMaxFormattedDefinitionBytes)
    return base::Failf("definition exceeds {} bytes", kMaxFormattedDefinitionBytes);
  return std::move(*yaml);
}

}  // namespace ombrel::gamepack
