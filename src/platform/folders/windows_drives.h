// Windows drive letters on this machine. Games that run under Wine or Proton see the host's
// folders through drive letters: a prefix's "dosdevices" folder holds one link per drive
// ("c:" -> "../drive_c", "z:" -> "/"). A DriveMap turns a Windows path into a host path
// through those links, and the drive type comes from the host folder's file system.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::platform {

// The drive types of a drive-root query.
enum class DriveType : int {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdRom = 5,
  kRamDisk = 6,
};

class DriveMap {
 public:
  // The drives of one prefix: each link of its "dosdevices" folder, resolved ("c:" to the
  // prefix's "drive_c"); a prefix without links has Wine's defaults, C: its "drive_c" and Z:
  // the host root.
  static DriveMap OfPrefix(const std::filesystem::path& prefix);
  // The drives of the first of the prefixes that exists (has "dosdevices" or "drive_c"); with
  // none, Z: is the host root, as Wine maps it by default.
  static DriveMap FromPrefixes(const std::vector<std::filesystem::path>& prefixes);
  // $WINEPREFIX, else ~/.wine.
  static DriveMap Default();
  void set(char letter, std::filesystem::path root);

  // The host path of a Windows path: "C:\Games\a.exe" through the drive's root; a path rooted
  // without a drive ("\usr\games\a") is a host path already. Relative, UNC and device paths,
  // and drives the map does not know, give nothing.
  std::optional<std::filesystem::path> HostPath(std::string_view windowsPath) const;
  // The type of the drive whose root is "X:\" (the drive letter's folder's file system).
  DriveType TypeOfRoot(std::string_view root) const;
  // Lower-case drive letter to host folder.
  const std::map<char, std::filesystem::path>& roots() const { return roots_; }

 private:
  std::map<char, std::filesystem::path> roots_;  // lower-case letter to host folder
};

// The type of a host folder's file system (network, optical, memory or fixed); a folder that
// does not exist gives kNoRootDir.
DriveType HostDriveType(const std::filesystem::path& folder);
// The type of the user-space (FUSE) mount whose device is major:minor, from the text of a
// mountinfo file: a "fuseblk" mount of a block device (ntfs-3g on a local disk) is fixed; any
// other (sshfs and the like), or one not listed, is remote.
DriveType FuseMountType(std::string_view mountinfo, unsigned major, unsigned minor,
                        const std::function<bool(const std::string& source)>& is_block_device);

}  // namespace ombrel::platform
