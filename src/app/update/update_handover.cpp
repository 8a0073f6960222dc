#include "app/update/update_handover.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text/quote.h"
#include "base/formats/strict_json.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "update/durable/control_files.h"
#include "update/durable/locations.h"
#include "update/application/startup_health.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using base::Error;

const base::StrictSchema& RequestSchema() {
  static const base::StrictSchema schema{"protocolVersion", "path", "token", "version", "createdAt"};
  return schema;
}

std::string Text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

base::Result<startupHealthRequest> parseStartupHealthRequest(std::string_view bytes) {
  auto doc = update::decodeStrictControlJSON(bytes, RequestSchema());
  if (doc && !doc->is_object()) doc = base::Fail(Error::New("request is not a JSON object"));
  if (!doc) return base::Fail(base::Wrap(doc.error(), "parse pending startup health request"));
  int64_t protocol = 0;
  if (auto it = doc->find("protocolVersion"); it != doc->end()) {
    if (!it->is_number_integer()) {
      return base::Fail(base::Wrap(Error::New("protocolVersion is not an integer"), "parse pending startup health request"));
    }
    protocol = it->get<int64_t>();
  }
  if (protocol != 1) return base::Failf("unsupported startup health request protocol {}", protocol);
  return startupHealthRequest{Text(*doc, "path"), Text(*doc, "token"), Text(*doc, "version"), Text(*doc, "createdAt")};
}

UpdateHandover::UpdateHandover(UpdateHandoverOptions options) : o_(std::move(options)) {}

Error UpdateHandover::AcknowledgeStartupHealth(std::string_view running_version) {
  Error env = AcknowledgeStartupHealthFromEnvironment(running_version);
  Error pending = acknowledgePendingStartupHealth(running_version);
  return base::Join(std::move(env), std::move(pending));
}

Error UpdateHandover::AcknowledgeStartupHealthFromEnvironment(std::string_view running_version) {
  const auto var = [&](std::string_view name) {
    auto v = o_.env(name);
    return std::string(v ? base::TrimUnicodeSpace(*v) : std::string_view());
  };
  const std::string path = var(update::kHealthPathVar), token = var(update::kHealthTokenVar),
                    version = var(update::kHealthVersionVar);
  if (path.empty() && token.empty() && version.empty()) return Error();
  TRY(update::validateStartupHealthProbe(path, token, version, o_.state_dir.string()));
  if (running_version != version) {
    return Error::Format("running Ombrel version {} does not match expected update version {}",
                         base::Quote(running_version), base::Quote(version));
  }
  TRY(update::acknowledgeStartupHealth(path, token, version, running_version, o_.state_dir.string()));
  acknowledged_ = true;
  return Error();
}

Error UpdateHandover::acknowledgePendingStartupHealth(std::string_view running_version) {
  const fs::path request_path = o_.state_dir / kStartupHealthRequestName;
  auto bytes = update::readBoundedControlFile(request_path);
  if (!bytes && base::IsControlFileMissing(bytes.error())) return Error();
  const auto dropped = [&](Error e) {
    std::error_code ec;
    fs::remove(request_path, ec);
    return e;
  };
  if (!bytes) return dropped(base::Wrap(bytes.error(), "read pending startup health request"));
  auto request = parseStartupHealthRequest(*bytes);
  if (!request) return dropped(request.error());
  const std::string &path = request->path, &token = request->token, &version = request->version;
  if (Error e = update::validateStartupHealthProbe(path, token, version, o_.state_dir.string())) return dropped(e);
  auto created = base::ParseRFC3339(request->createdAt);
  const auto now = std::chrono::system_clock::now();
  if (!created || created->ToTimePoint() > now + std::chrono::seconds(60) ||
      now - created->ToTimePoint() > std::chrono::hours(2)) {
    return dropped(Error::New("pending startup health request is stale"));
  }
  if (running_version != version) {
    return dropped(Error::Format("running Ombrel version {} does not match pending update version {}",
                                 base::Quote(running_version), base::Quote(version)));
  }
  TRY(update::acknowledgeStartupHealth(path, token, version, running_version, o_.state_dir.string()));
  acknowledged_ = true;
  std::error_code ec;
  if (!fs::remove(request_path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return base::Wrap(Error::New(ec.message()), "remove pending startup health request");
  }
  return Error();
}

bool UpdateHandover::shouldWaitForStartupCompletionMarker() {
  if (wait_taken_) return false;
  bool restart = acknowledged_.load();
  for (std::string_view name : {update::kHealthPathVar, update::kHealthTokenVar, update::kHealthVersionVar}) {
    auto v = o_.env(name);
    if (v && !base::TrimUnicodeSpace(*v).empty()) restart = true;
  }
  std::error_code ec;
  if (fs::exists(o_.state_dir / kStartupHealthRequestName, ec)) restart = true;
  if (!restart) return false;
  bool expected = false;
  return wait_taken_.compare_exchange_strong(expected, true);
}

base::Result<std::optional<update::CompletionMarker>> UpdateHandover::ConsumeCompletionMarker() {
  const std::string path = (o_.state_dir / std::string(update::kCompletionMarkerName)).string();
  const bool wait = shouldWaitForStartupCompletionMarker();
  const auto deadline = std::chrono::steady_clock::now() + o_.marker_wait;
  for (;;) {
    auto marker = update::ConsumeCompletionMarkerAt(path);
    if (!marker || *marker || !wait) return marker;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(o_.marker_poll);
  }
}

namespace {

// What TakeUpdateHandoverEnvironment took, for the process's hand-over.
struct TakenEnvironment {
  std::mutex mu;
  bool taken = false;
  std::vector<std::string> entries;
};

TakenEnvironment& Taken() {
  static TakenEnvironment t;
  return t;
}

}  // namespace

std::vector<std::string> TakeUpdateHandoverEnvironment() {
  TakenEnvironment& t = Taken();
  std::lock_guard lk(t.mu);
  for (std::string_view name : {update::kHealthPathVar, update::kHealthTokenVar, update::kHealthVersionVar}) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) t.entries.push_back(key + "=" + value);
    ::unsetenv(key.c_str());
  }
  t.taken = true;
  return t.entries;
}

UpdateHandover& ProcessUpdateHandover() {
  static UpdateHandover handover([] {
    UpdateHandoverOptions o{.state_dir = platform::ConfigDir()};
    TakenEnvironment& t = Taken();
    std::lock_guard lk(t.mu);
    if (t.taken) o.env = platform::LookupIn(t.entries);  // the entries live as long as the process
    return o;
  }());
  return handover;
}

}  // namespace ombrel::app
