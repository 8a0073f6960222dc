#include "app/usagestatistics/consent_file.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/setupdiagnostics/consent_file.h"
#include "base/formats/bounded_json.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "configfile/atomic_write.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Error Unavailable() { return base::Error::New(std::string(kLocalChoiceUnavailable)); }

bool HexOf32Bytes(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The bytes of a stored copy, or the read's error; more than the limit is refused.
base::Result<std::string> ReadCopy(const std::filesystem::path& path) {
  return base::ReadUserFile(path, kUsageStatisticsFileLimit);
}

}  // namespace

std::string encodeUsageStatisticsLocal(const usageStatisticsLocal& local) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = local.Version;
  o["guest"] = local.Guest;
  o["guest_epoch"] = local.GuestEpoch;
  o["stopped"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : local.Stopped) o["stopped"][k] = v;
  if (local.BlockAll) o["block_all"] = true;
  return o.dump();
}

base::Result<usageStatisticsLocal> parseUsageStatisticsLocal(std::string_view bytes) {
  if (bytes.size() > kUsageStatisticsFileLimit) return base::Fail(Unavailable());
  const json doc = base::ParseJson(bytes);
  if (!doc.is_object()) return base::Fail(Unavailable());
  usageStatisticsLocal out;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return base::Fail(Unavailable());
  }
  if (auto g = doc.find("guest"); g != doc.end()) {
    if (!g->is_string()) return base::Fail(Unavailable());
    out.Guest = g->get<std::string>();
  }
  if (out.Guest != "unset" && out.Guest != "accepted" && out.Guest != "declined") return base::Fail(Unavailable());
  if (auto e = doc.find("guest_epoch"); e != doc.end()) {
    if (!e->is_number_integer()) return base::Fail(Unavailable());
    if (e->is_number_unsigned() ? e->get<uint64_t>() > static_cast<uint64_t>(kUsageStatisticsMaxEpoch)
                                : (e->get<int64_t>() < 0 || e->get<int64_t>() > kUsageStatisticsMaxEpoch)) {
      return base::Fail(Unavailable());
    }
    out.GuestEpoch = e->get<int64_t>();
  }
  auto stopped = doc.find("stopped");
  if (stopped == doc.end() || !stopped->is_object() || stopped->size() > kUsageStatisticsMaxStops) {
    return base::Fail(Unavailable());
  }
  for (const auto& [k, v] : stopped->items()) {
    if (!v.is_boolean()) return base::Fail(Unavailable());
    out.Stopped[k] = v.get<bool>();
  }
  if (auto b = doc.find("block_all"); b != doc.end() && !b->is_null()) {
    if (!b->is_boolean()) return base::Fail(Unavailable());
    out.BlockAll = b->get<bool>();
  }
  return out;
}

std::filesystem::path usageStatisticsMarkerPath(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".stopped");
}

usageStatisticsLoad readUsageStatisticsLocal(const std::filesystem::path& path,
                                             const std::string& anonymousStatistics) {
  usageStatisticsLoad out;
  // The marker first: its stops hold whatever state the file is in.
  std::optional<usageStatisticsLocal> marker;
  base::Error markerErr;
  if (auto bytes = ReadCopy(usageStatisticsMarkerPath(path))) {
    if (auto parsed = parseUsageStatisticsLocal(*bytes)) {
      marker = std::move(*parsed);
    } else {
      markerErr = base::Error::New("Local usage statistics safety stop is unavailable; sharing remains off.");
    }
  } else if (!base::IsFileMissing(bytes.error())) {
    markerErr = bytes.error();
  }
  out.markerUnreadable = static_cast<bool>(markerErr);

  if (auto bytes = ReadCopy(path)) {
    if (auto parsed = parseUsageStatisticsLocal(*bytes)) {
      out.content = std::move(*parsed);
    } else {
      out.fileUnreadable = true;
      out.err = parsed.error();
    }
  } else if (base::IsFileMissing(bytes.error())) {
    if (anonymousStatistics == "objected") out.content.Guest = "declined";
    auto older = readSetupDiagnosticsConsent(path.parent_path() / kSetupDiagnosticsConsentFile);
    if (!older) {
      out.err = older.error();
    } else {
      for (const std::string& k : older->withdrawn) out.content.Stopped[k] = true;
      out.content.BlockAll = older->blockAll;
    }
  } else {
    out.fileUnreadable = true;
    out.err = Unavailable();
  }

  if (markerErr && !out.err) out.err = markerErr;
  if (marker) {
    for (const auto& [k, v] : marker->Stopped) {
      if (!v) {
        if (!out.err) out.err = base::Error::New("Invalid usage statistics safety stop");
        continue;
      }
      out.content.Stopped[k] = true;
    }
    out.content.BlockAll = out.content.BlockAll || marker->BlockAll;
    if (marker->Guest == "declined") out.content.Guest = "declined";
    out.content.GuestEpoch = std::max(out.content.GuestEpoch, marker->GuestEpoch);
  }
  if (!out.err) {
    if (out.content.Stopped.size() > kUsageStatisticsMaxStops) {
      out.err = base::Error::New("Local usage statistics stop capacity exceeded; sharing remains off.");
    } else {
      for (const auto& [k, v] : out.content.Stopped) {
        if (!HexOf32Bytes(k) || !v) {
          out.err = Unavailable();
          break;
        }
      }
    }
  }
  return out;
}

std::string usageStatisticsStopKey(std::string_view apiBaseURL, std::string_view owner) {
  std::string bytes(apiBaseURL);
  bytes.push_back('\0');
  bytes.append(owner);
  return base::Sha256Hex(bytes);
}

base::Error saveUsageStatisticsLocal(const std::filesystem::path& path, const usageStatisticsLocal& local,
                                     bool fileUnreadable, bool markerUnreadable, const usageStatisticsWriter& write) {
  const usageStatisticsWriter& writer =
      write ? write : usageStatisticsWriter([](const std::filesystem::path& p, std::string_view b) {
        return configfile::WriteAtomic(p, b);
      });
  const std::string bytes = encodeUsageStatisticsLocal(local);
  if (fileUnreadable && markerUnreadable) {
    return base::Error::New("Local usage statistics choice and safety stop are both unavailable; nothing is overwritten.");
  }
  if (fileUnreadable) return writer(usageStatisticsMarkerPath(path), bytes);
  if (base::Error err = writer(path, bytes)) return err;
  if (markerUnreadable) return {};
  if (::unlink(usageStatisticsMarkerPath(path).c_str()) != 0 && errno != ENOENT) {
    return base::Error(std::make_shared<base::FileSystemError>("remove", usageStatisticsMarkerPath(path), errno));
  }
  return {};
}

}  // namespace ombrel::app
