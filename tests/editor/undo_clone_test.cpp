// Where the file system shares blocks (XFS with reflink here, as btrfs does),
// the history clones what it keeps instead of copying it: the saved run then
// starts at a block boundary before the bytes it keeps, and the undo must
// find them at their offset inside it. On an XFS image mounted for the test;
// skipped, with the reason, where that cannot be made (no mkfs.xfs, no root,
// no loop device).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/command_keys.h"
#include "editor/main_loop.h"
#include "files/rebuild_file.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

namespace fs = std::filesystem;

// An XFS file system with reflink in an image file, mounted under a fresh
// directory, taken down again with everything in it.
class XfsMount {
 public:
  XfsMount() {
    std::string dir = (fs::temp_directory_path() / "he-xfs-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
      reason_ = "no scratch directory";
      return;
    }
    dir_ = dir;
    const std::string image = dir_ + "/image", mount_point = dir_ + "/mnt";
    fs::create_directory(mount_point);
    if (geteuid() != 0) {
      reason_ = "mounting an image needs root";
    } else if (std::system(("truncate -s 300M " + image + " && mkfs.xfs -q -m reflink=1 " + image +
                            " >/dev/null 2>&1")
                               .c_str()) != 0) {
      reason_ = "no mkfs.xfs with reflink (xfsprogs)";
    } else if (std::system(
                   ("mount -o loop " + image + " " + mount_point + " 2>/dev/null").c_str()) != 0) {
      reason_ = "the image would not mount (no loop device or no XFS here)";
    } else {
      mounted_ = mount_point;
    }
  }
  // The replaced files' last descriptors close in the background: the file
  // system is busy until they did. A detach takes it down in any case, once
  // nothing holds it, and the loop device goes with it.
  ~XfsMount() {
    WaitForReleasedFiles();
    if (!mounted_.empty() && umount2(mounted_.c_str(), 0) != 0) {
      EXPECT_EQ(umount2(mounted_.c_str(), MNT_DETACH), 0) << mounted_;
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  XfsMount(const XfsMount&) = delete;
  XfsMount& operator=(const XfsMount&) = delete;

  const std::string& path() const { return mounted_; }  // empty when not mounted
  const std::string& reason() const { return reason_; }

 private:
  std::string dir_, mounted_, reason_;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the first extent of the open file shares its blocks with another file.
bool SharesBlocks(int fd) {
  alignas(struct fiemap) char area[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto* map = reinterpret_cast<struct fiemap*>(area);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  return ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
         (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
}

struct CloneCase {
  const char* what;
  KeyList keys;
  bool confirm;
};

// Bytes kept from the middle of a block to the middle of another, and a cut
// tail that starts off a block boundary: each comes back exactly.
TEST(UndoCloneTest, ClonedBytesComeBackExactly) {
  const XfsMount xfs;
  if (xfs.path().empty()) GTEST_SKIP() << xfs.reason();
  const std::string path = xfs.path() + "/f.bin";
  const CloneCase cases[] = {
      {"delete across blocks", GoTo("1F00") + KeyList{"v", "2", "1", "0", "0", keys::Enter}, false},
      {"cut off a block boundary",
       GoTo("3000") + KeyList{"e"} + KeyList(40, keys::Right) +
           KeyList{keys::Backspace, keys::Enter, keys::F2},
       true},
  };
  for (const CloneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original = Unrepeating(100001);
    std::ofstream(path, std::ios::binary) << original;  // closed at the end of the statement
    // The old file stays open here: its blocks are what the clone shares,
    // and a file the rebuild replaced is freed once its last close is done.
    const int old_file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(old_file, 0);
    Session s;
    s.Start(path);
    Keys(s, c.keys, c.confirm);
    ASSERT_EQ(s.ed.history.count(), 1u);
    EXPECT_NE(Contents(path), original);
    EXPECT_TRUE(SharesBlocks(s.ed.history.Last().saved.fd())) << "kept by a copy, not a clone";
    Keys(s, {"u"});
    EXPECT_EQ(s.Text(kDoneRow, kStatusCol, 17), "Ongedaan gemaakt:");
    EXPECT_TRUE(Contents(path) == original);
    close(old_file);
    s.ed.history.Clear();
    s.files.CloseFile(kEditedFile);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace he::test
