#include "app/gremlin/joystick_gremlin_service.h"

#include <algorithm>
#include <map>

#include "app/gremlin/text.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/files/atomic_file.h"
#include "base/text/quote.h"
#include "engine/jgparser/gremlin_text.h"

namespace ombrel::app {

void WriteJson(base::JsonWriter& w, const GremlinAppliedMapping& v) {
  w.BeginObject();
  w.IntField("sourceVJoyId", v.SourceVJoyID);
  w.IntField("targetVJoyId", v.TargetVJoyID);
  w.StringField("sourceDeviceId", v.SourceDeviceID, base::OmitEmpty::kYes);
  w.IntField("inputs", v.Inputs);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const GremlinRemapResult& v) {
  w.BeginObject();
  w.StringField("inputPath", v.InputPath);
  w.StringField("outputPath", v.OutputPath);
  w.StringField("version", v.Version);
  w.IntField("addedMappings", v.AddedMappings);
  w.IntField("updatedMappings", v.UpdatedMappings);
  w.Key("appliedMappings").BeginArray();
  for (const GremlinAppliedMapping& m : v.AppliedMappings) WriteJson(w, m);
  w.EndArray();
  w.EndObject();
}

void JoystickGremlinService::SetContext(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard lk(mu_);
  dialogs_ = std::move(dialogs);
}

base::Result<std::string> JoystickGremlinService::BrowseGremlinProfile() {
  std::shared_ptr<FileDialogs> dialogs;
  {
    std::lock_guard lk(mu_);
    dialogs = dialogs_;
  }
  if (!dialogs) return base::Failf("window shell is not ready");
  return dialogs->OpenFile(OpenFileDialogOptions{
      .Title = "Select Joystick Gremlin Profile",
      .Filters = {FileFilter{"Joystick Gremlin Profile", "*.xml"}},
  });
}

base::Result<std::vector<gremlinRemapPair>> gremlinRemapPairsFromProfile(
    const std::vector<engine::VJoyDeviceMapping>& vjoy_mappings) {
  std::vector<gremlinRemapPair> pairs;
  std::map<int64_t, int64_t> target_of;  // own device -> game device
  for (const engine::VJoyDeviceMapping& m : vjoy_mappings) {
    if (base::ToLowerASCII(base::TrimmedUnicode(m.Mode)) != "remapped") continue;
    if (m.GameDeviceID <= 0 || m.OmbrelDeviceID <= 0 || m.GameDeviceID == m.OmbrelDeviceID) continue;
    auto [it, added] = target_of.try_emplace(m.OmbrelDeviceID, m.GameDeviceID);
    if (added) {
      pairs.push_back(gremlinRemapPair{m.OmbrelDeviceID, m.GameDeviceID});
    } else if (it->second != m.GameDeviceID) {
      return base::Failf("vJoy {} is mapped to multiple game devices", m.OmbrelDeviceID);
    }
  }
  if (pairs.empty()) return base::Failf("add at least one remapped vJoy mapping to this profile first");
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.SourceVJoyID != b.SourceVJoyID) return a.SourceVJoyID < b.SourceVJoyID;
    return a.TargetVJoyID < b.TargetVJoyID;
  });
  return pairs;
}

std::string gremlinOutputPath(std::string_view input_path) {
  const size_t sep = input_path.find_last_of("\\/");
  const size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  const size_t dot = input_path.rfind('.');
  std::string_view base = input_path;
  if (dot != std::string_view::npos && dot >= name_start &&
      gremlin::EqualFold(input_path.substr(dot), ".xml")) {
    base = input_path.substr(0, dot);
  }
  return std::string(base) + ".ombrel.xml";
}

base::Result<std::string> gremlinProfileVersion(const xmlTreeElement& root) {
  const std::string text = base::TrimmedUnicode(root.attr("version"));
  if (text.empty()) return base::Failf("Joystick Gremlin profile is missing a version");
  std::optional<int64_t> version = jgparser::ParseInt(text);
  if (!version) return base::Failf("invalid Joystick Gremlin profile version {}", base::Quote(text));
  if (*version > 13) return std::string("v14");
  if (*version >= 1) return std::string("v9");
  return base::Failf("unsupported Joystick Gremlin profile version {}", *version);
}

base::Result<gremlinGeneratedProfile> generateJoystickGremlinProfileWithOptions(
    std::string_view data, const std::vector<gremlinRemapPair>& pairs,
    const gremlinRuntimeVJoyIDs* runtime_ids) {
  std::unique_ptr<xmlTreeElement> root =
      TRY_WRAP(parseXMLTree(data), "parse Joystick Gremlin profile");
  if (root->Name.Local != "profile") return base::Failf("not a Joystick Gremlin profile");
  const std::string version = TRY(gremlinProfileVersion(*root));
  gremlinGeneratedProfile out;
  if (version == "v14") {
    out.Rewrite = TRY(generateGremlinR14(*root, pairs, runtime_ids));
  } else {
    out.Rewrite = TRY(generateGremlinV9(*root, pairs));
  }
  out.Bytes = TRY_WRAP(encodeXMLTree(*root), "encode Joystick Gremlin profile");
  return out;
}

base::Result<GremlinRemapResult> JoystickGremlinService::RemapGremlinProfile(
    const std::vector<engine::VJoyDeviceMapping>& vjoy_mappings, const std::string& path) {
  const std::string input_path = base::TrimmedUnicode(path);
  if (input_path.empty()) return base::Failf("select a Joystick Gremlin profile first");
  const std::vector<gremlinRemapPair> pairs = TRY(gremlinRemapPairsFromProfile(vjoy_mappings));
  const std::string data =
      TRY_WRAP(gremlin::ReadProfileFile(input_path), "read Joystick Gremlin profile");
  const std::optional<gremlinRuntimeVJoyIDs> runtime_ids = gremlinR14RuntimeVJoyDeviceIDs(input_path);
  gremlinGeneratedProfile generated = TRY(generateJoystickGremlinProfileWithOptions(
      data, pairs, runtime_ids ? &*runtime_ids : nullptr));
  const std::string output_path = gremlinOutputPath(input_path);
  // Replaced atomically, so a crash mid-write never leaves a truncated profile for Joystick
  // Gremlin to load.
  base::AtomicWriteOptions options;
  options.mode = 0644;
  TRY_WRAP(base::WriteFileAtomic(output_path, generated.Bytes, options),
           "write Ombrel Joystick Gremlin profile");
  return GremlinRemapResult{
      .InputPath = input_path,
      .OutputPath = output_path,
      .Version = generated.Rewrite.Version,
      .AddedMappings = generated.Rewrite.AddedMappings,
      .UpdatedMappings = generated.Rewrite.UpdatedMappings,
      .AppliedMappings = std::move(generated.Rewrite.AppliedMappings),
  };
}

}  // namespace ombrel::app
