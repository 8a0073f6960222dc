// ombrel-dev settings get [KEY] --config DIR
// ombrel-dev settings set KEY VALUE --config DIR
// Reads or changes "settings.json" of a configuration folder through the settings service, as
// the UI does, and prints {"key":KEY,"value":VALUE} with the value as the service keeps it
// (normalised). KEY is a dotted path of the file's keys ("engine.waitTimeMs"); without one,
// get prints the whole record. VALUE is JSON, or else taken as a text. The working overlay and
// "engine.streaming_responses" go through their own operations, as in the UI. The service's
// own messages go to standard error.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/settings/settings_json.h"
#include "app/settings/settings_service.h"
#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "base/errors/log.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

using nlohmann::ordered_json;

// The member at a dotted path, or null when some part does not exist.
ordered_json* At(ordered_json& root, std::string_view path) {
  ordered_json* node = &root;
  while (!path.empty()) {
    const size_t dot = path.find('.');
    const std::string part(path.substr(0, dot));
    if (!node->is_object() || !node->contains(part)) return nullptr;
    node = &(*node)[part];
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return node;
}

base::Error ErrorOf(const base::Result<app::Settings>& r) { return r ? base::Error() : r.error(); }

base::Result<ordered_json> RecordJson(const app::Settings& s) {
  std::string text = TRY(app::EncodeSettings(s));
  return ordered_json::parse(text);
}

base::Error Set(app::SettingsService& service, const std::string& key, const ordered_json& value) {
  ordered_json record = TRY(RecordJson(service.GetSettings()));
  ordered_json* slot = At(record, key);
  if (!slot) return base::Error::Format("unknown settings key {:?}", key);
  *slot = value;
  if (key.starts_with("workingOverlay.")) {
    const ordered_json& o = record["workingOverlay"];
    if (!o["enabled"].is_boolean() || !o["position"].is_string() || !o["opacity"].is_number_integer()) {
      return base::Error::Format("{}: wrong kind of value", key);
    }
    return ErrorOf(service.UpdateWorkingOverlay(o["enabled"].get<bool>(), o["position"].get<std::string>(),
                                                o["opacity"].get<int64_t>()));
  }
  if (key == "engine.streaming_responses") {
    if (!value.is_string()) return base::Error::Format("{}: wrong kind of value", key);
    return ErrorOf(service.SetStreamingResponses(value.get<std::string>()));
  }
  // The member is set on the record as it is in the file under its lock, so that programs
  // changing other members at the same time keep theirs.
  return service.EditSettings([&](app::Settings& next) -> base::Error {
    ordered_json live = TRY(RecordJson(next));
    *At(live, key) = value;
    return base::Wrap(app::ReadJson(nlohmann::json::parse(live.dump()), next), key);
  });
}

int RunSettings(const Command& self, Args args) {
  std::vector<std::string_view> positional;
  while (positional.size() < args.size() && !args[positional.size()].starts_with("--")) {
    positional.push_back(args[positional.size()]);
  }
  static constexpr std::string_view kKnown[] = {"config"};
  base::Result<Flags> flags = ParseFlags(args.subspan(positional.size()), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> dir = flags->Get("config");
  if (!dir) return ReportUsage(self, "--config is required");
  const bool get = !positional.empty() && positional[0] == "get" && positional.size() <= 2;
  const bool set = !positional.empty() && positional[0] == "set" && positional.size() == 3;
  if (!get && !set) return ReportUsage(self, "want get [KEY] or set KEY VALUE");
  const std::string key = positional.size() > 1 ? std::string(positional[1]) : std::string();

  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  app::SettingsService service;
  // Reading changes no file: only a save sets a damaged file aside.
  if (set) {
    service.startup(base::Context::Background(), *dir);
  } else {
    service.startupReadOnly(base::Context::Background(), *dir);
  }
  // A file that could not be read at all: the defaults standing in for it would answer a
  // question that was not asked. A damaged one reads as the defaults the program runs with.
  // (The application sets such a file aside as damaged; reading here changes nothing.)
  const base::Error load = service.LoadError();
  const bool unread = base::As<base::FileTooLargeError>(load) || base::Is(load, base::ErrNotRegularFile());
  base::Error err = service.LoadRecoverable() && !unread ? base::Error() : load;
  if (set && !err) {
    // A value that is not JSON is a text; one nested too deep for any setting is refused.
    const std::string_view text = positional[2];
    if (base::Error deep = base::CheckJsonNesting(text)) {
      err = base::Wrap(deep, key);
    } else {
      ordered_json value = base::ParseOrderedJson(text);
      if (value.is_discarded()) value = std::string(text);
      err = Set(service, key, value);
    }
  }
  base::SetOutSink(previous);
  if (err) return ReportError(self, err);

  auto record = RecordJson(service.GetSettings());
  if (!record) return ReportError(self, record.error());
  const ordered_json* value = At(*record, key);
  if (!value) return ReportError(self, base::Error::Format("unknown settings key {:?}", key));
  PrintJsonLine(ordered_json{{"key", key}, {"value", *value}});
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"settings", "get [KEY] --config DIR | set KEY VALUE --config DIR",
            "read or change a configuration folder's settings through the settings service",
            RunSettings}};

}  // namespace
}  // namespace ombrel::dev
