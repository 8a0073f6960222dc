#include "platform/windows_drives.h"

#include <sys/statfs.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace ombrel::platform {
namespace {

// File-system magic numbers (linux/magic.h and the FUSE, SMB and NFS sources).
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kCodaMagic = 0x73757245;
constexpr long kAfsMagic = 0x5346414F;
constexpr long kCephMagic = 0x00C36400;
constexpr long kFuseMagic = 0x65735546;
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458F6;

}  // namespace

DriveType HostDriveType(const std::filesystem::path& folder) {
  struct statfs st {};
  if (::statfs(folder.c_str(), &st) != 0) return DriveType::kNoRootDir;
  switch (static_cast<long>(st.f_type)) {
    case kNfsMagic:
    case kSmbMagic:
    case kSmb2Magic:
    case kCifsMagic:
    case kCodaMagic:
    case kAfsMagic:
    case kCephMagic:
    case kFuseMagic:  // sshfs and other user-space file systems are treated as remote
      return DriveType::kRemote;
    case kIso9660Magic:
    case kUdfMagic:
      return DriveType::kCdRom;
    case kTmpfsMagic:
    case kRamfsMagic:
      return DriveType::kRamDisk;
    default:
      return DriveType::kFixed;
  }
}

DriveMap DriveMap::OfPrefix(const std::filesystem::path& prefix) {
  DriveMap map;
  std::error_code ec;
  const std::filesystem::path devices = prefix / "dosdevices";
  for (const auto& entry : std::filesystem::directory_iterator(devices, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    std::error_code lec;
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), lec);
    if (lec) continue;
    if (target.is_relative()) target = devices / target;
    map.set(name[0], target.lexically_normal());
  }
  if (map.roots_.empty()) {  // a prefix Wine has not set up yet: its defaults
    map.set('c', prefix / "drive_c");
    map.set('z', "/");
  }
  return map;
}

DriveMap DriveMap::FromPrefixes(const std::vector<std::filesystem::path>& prefixes) {
  for (const auto& prefix : prefixes) {
    std::error_code ec;
    if (std::filesystem::is_directory(prefix / "dosdevices", ec) || std::filesystem::is_directory(prefix / "drive_c", ec)) {
      return OfPrefix(prefix);
    }
  }
  DriveMap map;
  map.set('z', "/");
  return map;
}

DriveMap DriveMap::Default() {
  std::vector<std::filesystem::path> prefixes;
  if (const char* p = std::getenv("WINEPREFIX"); p && *p) prefixes.emplace_back(p);
  if (const char* home = std::getenv("HOME"); home && *home) prefixes.emplace_back(std::filesystem::path(home) / ".wine");
  return FromPrefixes(prefixes);
}

void DriveMap::set(char letter, std::filesystem::path root) {
  roots_[static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))] = std::move(root);
}

std::optional<std::filesystem::path> DriveMap::HostPath(std::string_view path) const {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  std::string rest;
  std::filesystem::path root;
  if (path.size() >= 3 && path[1] == ':' && sep(path[2])) {
    auto it = roots_.find(static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
    if (it == roots_.end()) return std::nullopt;
    root = it->second;
    rest = path.substr(3);
  } else if (!path.empty() && sep(path[0]) && !(path.size() > 1 && sep(path[1]))) {
    root = "/";
    rest = path.substr(1);
  } else {
    return std::nullopt;
  }
  std::filesystem::path out = root;
  std::string element;
  auto flush = [&] {
    if (element == "..") {
      if (out.has_relative_path() && out != root) out = out.parent_path();
    } else if (!element.empty() && element != ".") {
      out /= element;
    }
    element.clear();
  };
  for (char c : rest) {
    if (sep(c)) flush();
    else element.push_back(c);
  }
  flush();
  return out;
}

DriveType DriveMap::TypeOfRoot(std::string_view root) const {
  if (root.size() < 2 || root[1] != ':') return DriveType::kNoRootDir;
  auto it = roots_.find(static_cast<char>(std::tolower(static_cast<unsigned char>(root[0]))));
  if (it == roots_.end()) return DriveType::kNoRootDir;
  return HostDriveType(it->second);
}

}  // namespace ombrel::platform
