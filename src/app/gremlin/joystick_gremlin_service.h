// JoystickGremlinService (bound to the UI): picks a Joystick Gremlin profile and writes a
// remapped copy beside it, so that Joystick Gremlin also feeds the game's vJoy devices from
// this system's own. The chosen file itself is never changed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_dialog.h"
#include "app/gremlin/remap.h"
#include "base/errors/error.h"
#include "base/formats/json_encoder.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::app {

struct GremlinRemapResult {
  std::string InputPath{};   // "inputPath"
  std::string OutputPath{};  // "outputPath"
  std::string Version{};     // "version"
  int64_t AddedMappings = 0;    // "addedMappings"
  int64_t UpdatedMappings = 0;  // "updatedMappings"
  std::vector<GremlinAppliedMapping> AppliedMappings{};  // "appliedMappings"
};

void WriteJson(base::JsonWriter& w, const GremlinAppliedMapping& v);
void WriteJson(base::JsonWriter& w, const GremlinRemapResult& v);

class JoystickGremlinService {
 public:
  // The window shell's dialogs, set when the window starts.
  void SetContext(std::shared_ptr<FileDialogs> dialogs);

  // The chosen path, "" when the user cancels; a dialog error is passed on unchanged.
  base::Result<std::string> BrowseGremlinProfile();

  // vjoy_mappings: the assistant profile's vJoy mappings (the only part of it read).
  base::Result<GremlinRemapResult> RemapGremlinProfile(
      const std::vector<engine::VJoyDeviceMapping>& vjoy_mappings, const std::string& path);

 private:
  std::mutex mu_;
  std::shared_ptr<FileDialogs> dialogs_;
};

// Pairs from the mappings in mode "remapped", sorted by source then target.
base::Result<std::vector<gremlinRemapPair>> gremlinRemapPairsFromProfile(
    const std::vector<engine::VJoyDeviceMapping>& vjoy_mappings);

// The profile's name with ".xml" (any letter case) replaced by ".ombrel.xml", or ".ombrel.xml"
// appended when the name has another extension or none; "\" and "/" both separate folders.
std::string gremlinOutputPath(std::string_view input_path);

// "v14" or "v9".
base::Result<std::string> gremlinProfileVersion(const xmlTreeElement& root);

struct gremlinGeneratedProfile {
  std::string Bytes{};
  gremlinRewriteResult Rewrite;
};
base::Result<gremlinGeneratedProfile> generateJoystickGremlinProfileWithOptions(
    std::string_view data, const std::vector<gremlinRemapPair>& pairs,
    const gremlinRuntimeVJoyIDs* runtime_ids);

}  // namespace ombrel::app
