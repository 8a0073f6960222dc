// ombrel-dev gremlin-remap --profile PATH --map OWN:GAME[,OWN:GAME...]: writes the remapped
// copy of a joystick-remapper profile beside it (".ombrel.xml") for the given pairs of this
// system's vJoy device and the game's, and prints the result as one JSON line.
#include <nlohmann/json.hpp>

#include "app/gremlin/joystick_gremlin_service.h"
#include "base/formats/json_encoder.h"
#include "base/text/quote.h"
#include "engine/jgparser/gremlin_text.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

base::Result<std::vector<engine::VJoyDeviceMapping>> ParseMappings(std::string_view text) {
  std::vector<engine::VJoyDeviceMapping> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t colon = item.find(':');
    std::optional<int64_t> own = jgparser::ParseInt(item.substr(0, colon));
    std::optional<int64_t> game =
        colon == std::string_view::npos ? std::nullopt : jgparser::ParseInt(item.substr(colon + 1));
    if (!own || !game) return base::Failf("--map: want OWN:GAME, got {}", base::Quote(item));
    out.push_back(engine::VJoyDeviceMapping{.GameDeviceID = *game, .OmbrelDeviceID = *own, .Mode = "remapped"});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

int RunGremlinRemap(const Command& self, Args args) {
  static constexpr std::string_view kKnown[] = {"profile", "map"};
  base::Result<Flags> flags = ParseFlags(args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> profile = flags->Get("profile");
  std::optional<std::string> map = flags->Get("map");
  if (!profile || !map) return ReportUsage(self, "--profile and --map are required");
  base::Result<std::vector<engine::VJoyDeviceMapping>> mappings = ParseMappings(*map);
  if (!mappings) return ReportUsage(self, mappings.error().Message());
  app::JoystickGremlinService service;
  base::Result<app::GremlinRemapResult> result = service.RemapGremlinProfile(*mappings, *profile);
  if (!result) return ReportError(self, result.error());
  base::JsonWriter w;
  app::WriteJson(w, *result);
  base::Result<std::string> line = w.Finish();
  if (!line) return ReportError(self, line.error());
  PrintJsonLine(nlohmann::ordered_json::parse(*line));
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"gremlin-remap", "--profile PATH --map OWN:GAME[,OWN:GAME...]",
            "write the remapped copy of a joystick-remapper profile beside it", RunGremlinRemap}};

}  // namespace
}  // namespace ombrel::dev
