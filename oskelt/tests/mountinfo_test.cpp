/*
 * Checks the parsing of mountinfo lines into Mount records, the lookup of the mount that holds a
 * path, and the drive facts derived from a mount. DriveFacts records a sysfs block folder of
 * major:minor links to partition folders, each partition's parent disk carrying a removable flag,
 * and a by-label folder of label links; DriveSources points the functions at these instead of the
 * system's paths. MountOfPath is tried on the running system.
 */
#include "oskelt/mountinfo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

// Recorded from real systems: a disk root, a folder with escaped spaces, a
// bind mount, an overlay, NFS, tmpfs and proc.
constexpr const char* kMountInfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "22 21 0:5 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 21 0:26 / /tmp rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=8096k\n"
    "24 21 8:17 / /media/usb\\040stick rw,relatime shared:30 - vfat /dev/sdb1 rw,fmask=0022\n"
    "25 21 8:1 /srv/data /data rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "26 21 0:48 / /var/lib/docker/overlay2/x/merged rw,relatime - overlay overlay "
    "rw,lowerdir=/a,upperdir=/b,workdir=/c\n"
    "27 21 0:52 / /net/home rw,relatime shared:40 master:2 - nfs4 server:/export/home rw,vers=4.2\n"
    "garbage line\n"
    "28 21 259:2 / /home rw,relatime - btrfs /dev/nvme0n1p2 rw\n"
    "29 21 0:26 / /tmp rw shared:6 - tmpfs tmpfs rw\n";

TEST(MountInfo, ParsesFieldsAndEscapes) {
  std::vector<Mount> mounts = ParseMountInfo(kMountInfo);
  // Ten lines, but "garbage line" is dropped, so 9 mounts remain and indexes after it shift by
  // one: index 7 is the btrfs line.
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[0].major, 8u);
  EXPECT_EQ(mounts[0].minor, 1u);
  EXPECT_EQ(mounts[0].fsType, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/sda1");
  // The octal escape \040 in the mount point is decoded to a space.
  EXPECT_EQ(mounts[3].mountPoint, "/media/usb stick");
  EXPECT_EQ(mounts[4].root, "/srv/data");
  EXPECT_EQ(mounts[6].fsType, "nfs4");
  // The fields after the " - " separator give type and source, even where the line carries an
  // extra optional field such as master:2.
  EXPECT_EQ(mounts[6].source, "server:/export/home");
  EXPECT_EQ(mounts[7].major, 259u);
}

TEST(MountInfo, FindsTheMountHoldingAPath) {
  std::vector<Mount> mounts = ParseMountInfo(kMountInfo);
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  // Matching goes by whole path components: "/media/usb" is not under "/media/usb stick" and
  // "/database" is not under "/data".
  const Case cases[] = {
      {"/", "/"},
      {"/usr/lib", "/"},
      {"/media/usb stick/photos/a.jpg", "/media/usb stick"},
      {"/media/usb", "/"},  // not a component boundary of "/media/usb stick"
      {"/data/file", "/data"},
      {"/database", "/"},
      {"/net/home/user", "/net/home"},
      {"/home", "/home"},
  };
  for (const Case& c : cases) {
    std::optional<Mount> mount = MountHolding(mounts, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
  }
  // Of two mounts on one point the later hides the earlier.
  std::vector<Mount> stacked = ParseMountInfo(
      "23 21 0:26 / /tmp rw - tmpfs first rw\n29 21 0:27 / /tmp rw - tmpfs second rw\n");
  // Both records mount on /tmp; the later line wins, as the later mount hides the earlier one.
  EXPECT_EQ(MountHolding(stacked, "/tmp/x")->source, "second");
  // Without a mount on "/", a path outside /tmp has no holding mount.
  EXPECT_FALSE(MountHolding(stacked, "/usr"));
}

// A recorded sysfs and by-label folder: sda (fixed) with sda1, sdb (removable)
// with sdb1, nvme0n1 (fixed) with nvme0n1p2.
class DriveFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    sources_.mountInfo = folder_ / "mountinfo";
    sources_.sysBlock = folder_ / "dev-block";
    sources_.byLabel = folder_ / "by-label";
    test::WriteFile(sources_.mountInfo, kMountInfo);
    struct Disk {
      const char* disk;
      const char* partition;
      const char* number;
      const char* removable;
    };
    // Each partition gets a uevent file and a dev-block link named by its major:minor from
    // kMountInfo, so the disk folder, with its removable flag, is the partition folder's parent.
    for (const Disk& d : {Disk{"sda", "sda1", "8:1", "0\n"}, Disk{"sdb", "sdb1", "8:17", "1\n"},
                          Disk{"nvme0n1", "nvme0n1p2", "259:2", "0\n"}}) {
      fs::path disk = folder_.Path() / "devices" / d.disk;
      test::WriteFile(disk / "removable", d.removable);
      test::WriteFile(disk / d.partition / "uevent",
                      std::string("MAJOR=8\nDEVNAME=") + d.partition + "\nDEVTYPE=partition\n");
      fs::create_directories(sources_.sysBlock);
      fs::create_symlink(disk / d.partition, fs::path(sources_.sysBlock) / d.number);
    }
    fs::create_directories(sources_.byLabel);
    // Label names escape a space as \x20, and DriveLabel must decode it; the links point at the
    // device names.
    fs::create_symlink("../../sdb1", fs::path(sources_.byLabel) / "USB\\x20STICK");
    fs::create_symlink("../../nvme0n1p2", fs::path(sources_.byLabel) / "home");
  }

  // Every path in the cases lies under the recorded root mount, so the lookup always has a value
  // to take.
  Mount MountAt(const char* path) { return *MountHolding(ParseMountInfo(kMountInfo), path); }

  test::TestFolder folder_;
  DriveSources sources_;
};

TEST_F(DriveFacts, ClassifiesFixedDrives) {
  struct Case {
    const char* path;
    bool fixed;
  };
  // Only a device-backed filesystem on a disk whose removable flag is 0 counts as fixed, including
  // the bind mount /data of sda1; tmpfs, proc, NFS, overlay and the removable stick do not.
  const Case cases[] = {
      {"/usr", true},                 // ext4 on a fixed disk
      {"/data/x", true},              // a bind mount of it
      {"/home/user", true},           // btrfs on nvme
      {"/media/usb stick/a", false},  // removable disk
      {"/tmp/a", false},              // tmpfs
      {"/proc/1", false},
      {"/net/home/u", false},                            // NFS
      {"/var/lib/docker/overlay2/x/merged/etc", false},  // overlay
  };
  for (const Case& c : cases) EXPECT_EQ(IsFixedDrive(MountAt(c.path), sources_), c.fixed) << c.path;
}

TEST_F(DriveFacts, FindsLabelsByDevice) {
  EXPECT_EQ(DriveLabel(MountAt("/media/usb stick/a"), sources_), "USB STICK");
  EXPECT_EQ(DriveLabel(MountAt("/home/a"), sources_), "home");
  // sda1 has no link in by-label, tmpfs has no device behind it, and an NFS source names a server,
  // so all three give an empty label.
  EXPECT_EQ(DriveLabel(MountAt("/usr"), sources_), "");  // no label
  EXPECT_EQ(DriveLabel(MountAt("/tmp"), sources_), "");  // no device
  EXPECT_EQ(DriveLabel(MountAt("/net/home"), sources_), "");
}

TEST(MountOfPath, TakesTheNearestExistingFolderOfThisSystem) {
  DriveSources sources;
  // A default DriveSources reads the system's own files, so these checks depend on the host having
  // "/" and /proc mounted.
  std::optional<Mount> root = MountOfPath("/", sources);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mountPoint, "/");
  // The file does not exist, so the nearest existing folder above it decides, and that lies on
  // proc; an empty path gives no mount.
  std::optional<Mount> proc = MountOfPath("/proc/self/no-such-file", sources);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->fsType, "proc");
  EXPECT_FALSE(MountOfPath("", sources));
}

}  // namespace
}  // namespace oskelt
