#include "app/onboarding/filler_qualification_ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/formats/bounded_json.h"
#include "base/time/time.h"

namespace ombrel::app {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMarkerLimit = 16384;

bool lookAt(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

fillerQualificationFileID idOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The path exists as itself (no link on the way, nothing to resolve) and is a folder; with
// allowMissing, a missing path is judged by its nearest existing parent instead.
bool checkQualificationDirectory(fs::path p, bool allowMissing, fillerQualificationFileID* id) {
  p = p.lexically_normal();
  for (;;) {
    struct stat st {};
    if (!lookAt(p, st)) {
      if (!allowMissing || errno != ENOENT || p == p.root_path() || !p.has_parent_path()) return false;
      p = p.parent_path();
      continue;
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(p, ec);
    if (ec || resolved != p || !S_ISDIR(st.st_mode)) return false;
    if (id) *id = idOf(st);
    return true;
  }
}

}  // namespace

bool decodeFillerQualificationMarker(std::string_view text, fillerQualificationOwnership& out) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto doc = base::ParseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto str = [&](const char* key, std::string& field) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  auto it = doc.find("empty");
  if (it == doc.end() || !it->is_boolean()) return false;
  out.empty = it->get<bool>();
  return str("root", out.root) && str("appdata", out.appdata) && str("localAppdata", out.localAppdata) &&
         str("webview", out.webview) && str("runId", out.runId) && str("createdUtc", out.createdUtc);
}

bool sameQualificationPath(const fs::path& a, const fs::path& b) {
  if (!a.is_absolute() || !b.is_absolute()) return false;
  auto clean = [](const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return clean(a) == clean(b);
}

std::string fillerQualificationIdentity::matches(const fillerQualificationIdentity& o) const {
  if (marker != o.marker) return "marker_identity_changed";
  if (root != o.root || appdata != o.appdata || local != o.local) return "directory_identity_changed";
  return "";
}

std::string readOwnership(fillerQualificationAdmission& a, base::WallTime now) {
  static const std::regex runIDForm("^[a-zA-Z0-9_-]{1,100}$");
  static const std::regex numberForm("^[1-9][0-9]*$");
  if (!std::regex_match(a.runID, runIDForm)) return "run_id_invalid";
  if (!sameQualificationPath(a.config, a.appdata)) {
    return !a.config.empty() && !a.appdata.empty() ? "config_mismatch" : "environment_missing";
  }
  const fs::path root = a.appdata.lexically_normal().parent_path();
  const std::string prefix = "ombrel-windows-tester-" + a.runID + "-profile-";
  const std::string name = root.filename().string();
  const bool topology = name.rfind(prefix, 0) == 0 && std::regex_match(name.substr(prefix.size()), numberForm) &&
                        sameQualificationPath(root.parent_path(), a.home / "Downloads") &&
                        sameQualificationPath(a.appdata, root / "AppData") &&
                        sameQualificationPath(a.local, root / "LocalAppData") &&
                        sameQualificationPath(a.webview, root / "AppData" / "Ombrel.exe" / "EBWebView");
  if (!topology) {
    return !a.home.empty() && !a.local.empty() && !a.webview.empty() ? "root_topology_mismatch"
                                                                      : "environment_missing";
  }
  fillerQualificationIdentity seen;
  if (!checkQualificationDirectory(root, false, &seen.root) ||
      !checkQualificationDirectory(a.appdata, false, &seen.appdata) ||
      !checkQualificationDirectory(a.local, false, &seen.local)) {
    return "directory_not_canonical";
  }
  if (!checkQualificationDirectory(a.webview, true, nullptr)) return "webview_not_canonical";

  const fs::path marker = root / "ownership.json";
  struct stat looked {};
  if (!lookAt(marker, looked) || !S_ISREG(looked.st_mode)) return "marker_unavailable";
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "marker_open_failed";
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > static_cast<off_t>(kMarkerLimit)) {
    return "marker_invalid";
  }
  if (idOf(opened) != idOf(looked)) return "marker_identity_changed";
  std::string text(kMarkerLimit + 1, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "marker_read_failed";
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > kMarkerLimit) return "marker_read_failed";  // grew after the size check
  }
  text.resize(got);
  fillerQualificationOwnership own;
  if (!decodeFillerQualificationMarker(text, own)) return "marker_decode_failed";
  auto created = base::ParseRFC3339(own.createdUtc);
  if (!created.has_value() || created->ToTimePoint() > now || own.runId != a.runID || !own.empty ||
      !sameQualificationPath(own.root, root) || !sameQualificationPath(own.appdata, a.appdata) ||
      !sameQualificationPath(own.localAppdata, a.local) || !sameQualificationPath(own.webview, a.webview)) {
    return "marker_scope_mismatch";
  }
  struct stat st {};
  if (!lookAt(root, st) || idOf(st) != seen.root || !lookAt(a.appdata, st) || idOf(st) != seen.appdata ||
      !lookAt(a.local, st) || idOf(st) != seen.local) {
    return "directory_identity_changed";
  }
  if (!lookAt(marker, st) || !S_ISREG(st.st_mode) || idOf(st) != idOf(opened)) return "marker_identity_changed";
  seen.marker = idOf(opened);
  a.ownership = std::move(own);
  a.identity = seen;
  return "";
}

}  // namespace ombrel::app
