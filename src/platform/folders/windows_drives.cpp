#include "platform/folders/windows_drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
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

// "\040" and the other octal escapes of mountinfo's fields.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

DriveType HostFuseType(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return DriveType::kRemote;
  std::ifstream in("/proc/self/mountinfo");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FuseMountType(text, major(st.st_dev), minor(st.st_dev), [](const std::string& source) {
    struct stat dev {};
    return ::stat(source.c_str(), &dev) == 0 && S_ISBLK(dev.st_mode);
  });
}

}  // namespace

DriveType FuseMountType(std::string_view mountinfo, unsigned major_id, unsigned minor_id,
                        const std::function<bool(const std::string& source)>& is_block_device) {
  const std::string want = std::to_string(major_id) + ":" + std::to_string(minor_id);
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // "id parent major:minor root mount-point options [optional...] - type source super-options"
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      const size_t sp = line.find(' ', i);
      const size_t e = sp == std::string_view::npos ? line.size() : sp;
      fields.push_back(line.substr(i, e - i));
      i = e + 1;
    }
    if (fields.size() < 3 || fields[2] != want) continue;
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) return DriveType::kRemote;
    if (fields[dash + 1] == "fuseblk" && is_block_device(Unescape(fields[dash + 2]))) return DriveType::kFixed;
    return DriveType::kRemote;
  }
  return DriveType::kRemote;
}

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
      return DriveType::kRemote;
    case kFuseMagic:
      return HostFuseType(folder);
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
