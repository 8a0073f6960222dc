// The vJoy GUIDs that Joystick Gremlin logged at run time: a "vJoy guid=" line gives a
// device's GUID with its axis, button and hat counts; a later "vjoy id N: ... - MATCH" line
// with the same counts ties vJoy N to that GUID.
#include <tuple>

#include "app/gremlin/remap.h"
#include "app/gremlin/text.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/jgparser/gremlin_text.h"

namespace ombrel::app {

gremlinRuntimeVJoyIDs parseR14VJoyDeviceIDsFromGremlinLog(std::string_view log) {
  static const jgparser::Regex guid_line(
      R"(vJoy guid=\{?([0-9a-f-]{36})\}?:\s*\((\d+),\s*(\d+),\s*(\d+)\))", /*caseless=*/true);
  static const jgparser::Regex id_line(
      R"(vjoy id\s+(\d+):\s*\((\d+),\s*(\d+),\s*(\d+)\)\s*-\s*MATCH)", /*caseless=*/true);
  // gremlinVJoySignature: the axis, button and hat counts as written.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> guids;
  gremlinRuntimeVJoyIDs out;
  size_t start = 0;
  while (start <= log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    start = end + 1;
    if (auto m = guid_line.Find(line)) {
      guids[{(*m)[2], (*m)[3], (*m)[4]}] = base::ToLowerASCII((*m)[1]);
    } else if (auto m = id_line.Find(line)) {
      std::optional<int64_t> id = jgparser::ParseInt((*m)[1]);
      if (!id || *id <= 0) continue;
      auto it = guids.find({(*m)[2], (*m)[3], (*m)[4]});
      if (it != guids.end() && !base::TrimmedUnicode(it->second).empty()) out[*id] = it->second;
    }
  }
  return out;
}

std::optional<gremlinRuntimeVJoyIDs> gremlinR14RuntimeVJoyDeviceIDs(
    const std::filesystem::path& profile_path) {
  base::Result<std::string> text = gremlin::ReadProfileFile(profile_path.parent_path() / "system.log");
  if (!text) return std::nullopt;
  return parseR14VJoyDeviceIDsFromGremlinLog(*text);
}

}  // namespace ombrel::app
