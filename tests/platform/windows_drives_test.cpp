#include "platform/folders/windows_drives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

// User-space file systems told apart by their mount: ntfs-3g on a local disk ("fuseblk" of a
// block device) is a fixed drive; sshfs, a "fuseblk" whose source is no block device, and a
// mount not listed are remote.
TEST(WindowsDrivesTest, AFuseMountOfALocalDiskIsFixed) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:45 / /media/u/Games\\040Disk rw,nosuid,nodev,relatime shared:20 - fuseblk /dev/sdb1 "
      "rw,user_id=0,group_id=0,allow_other\n"
      "41 22 0:46 / /home/u/remote rw,nosuid,nodev - fuse.sshfs u@host:/srv rw,user_id=1000\n"
      "42 22 0:47 / /mnt/img rw - fuseblk /home/u/disk\\040image.img rw\n";
  const auto isBlock = [](const std::string& source) { return source == "/dev/sdb1"; };
  EXPECT_EQ(FuseMountType(mountinfo, 0, 45, isBlock), DriveType::kFixed);
  EXPECT_EQ(FuseMountType(mountinfo, 0, 46, isBlock), DriveType::kRemote);
  std::string seen;
  EXPECT_EQ(FuseMountType(mountinfo, 0, 47, [&](const std::string& s) { return seen = s, false; }), DriveType::kRemote);
  EXPECT_EQ(seen, "/home/u/disk image.img");
  EXPECT_EQ(FuseMountType(mountinfo, 0, 99, isBlock), DriveType::kRemote);
}

TEST(WindowsDrivesTest, DrivesComeFromThePrefixesDosdevices) {
  testing::TempDir dir;
  const auto prefix = dir.path() / "pfx";
  std::filesystem::create_directories(prefix / "drive_c" / "Games");
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  std::filesystem::create_directory_symlink("/", prefix / "dosdevices" / "z:");
  const DriveMap map = DriveMap::FromPrefixes({dir.path() / "none", prefix});

  EXPECT_EQ(map.HostPath("C:\\Games\\..\\Games\\a.exe"), prefix / "drive_c" / "Games" / "a.exe");
  EXPECT_EQ(map.HostPath("z:/usr/bin/x"), std::filesystem::path("/usr/bin/x"));
  EXPECT_EQ(map.HostPath("\\usr\\games\\x"), std::filesystem::path("/usr/games/x"));
  EXPECT_EQ(map.HostPath("C:\\..\\..\\etc"), prefix / "drive_c" / "etc");
  EXPECT_FALSE(map.HostPath("D:\\x"));
  EXPECT_FALSE(map.HostPath("\\\\server\\share\\x"));
  EXPECT_FALSE(map.HostPath("relative\\x"));

  const DriveType c = map.TypeOfRoot("C:\\");
  EXPECT_TRUE(c == DriveType::kFixed || c == DriveType::kRamDisk) << int(c);
  EXPECT_EQ(map.TypeOfRoot("D:\\"), DriveType::kNoRootDir);
  EXPECT_EQ(HostDriveType("/proc/self/nonexistent"), DriveType::kNoRootDir);
  if (std::filesystem::exists("/dev/shm")) {
    EXPECT_EQ(HostDriveType("/dev/shm"), DriveType::kRamDisk);
  }

  // Without any prefix Z: is the host root, as Wine maps it.
  EXPECT_EQ(DriveMap::FromPrefixes({}).HostPath("Z:\\tmp"), std::filesystem::path("/tmp"));

  // A prefix without links (a Proton prefix before its first run) has Wine's defaults, the same
  // whether it is the one prefix of a map or the first of several.
  const auto bare = dir.path() / "bare";
  std::filesystem::create_directories(bare / "drive_c");
  for (const DriveMap& m : {DriveMap::OfPrefix(bare), DriveMap::FromPrefixes({dir.path() / "none", bare, prefix})}) {
    EXPECT_EQ(m.HostPath("C:\\x.exe"), bare / "drive_c" / "x.exe");
    EXPECT_EQ(m.HostPath("Z:\\tmp"), std::filesystem::path("/tmp"));
  }
}

}  // namespace
}  // namespace ombrel::platform
