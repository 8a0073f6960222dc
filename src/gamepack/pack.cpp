#include "gamepack/pack.h"

#include <set>

#include "base/formats/json_encoder.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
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

}  // namespace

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
