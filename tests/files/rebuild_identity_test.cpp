// What a rebuild (delete, insert, the cut at a mark) keeps of the file beside
// its bytes, on this machine's own file system: the inode flags chattr sets,
// or a refusal where one cannot be set; and what it cannot keep, the other
// hard links, which the status area then names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "editor/commands.h"
#include "editor/rebuild.h"
#include "files/file_layer.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

namespace fs = std::filesystem;

const std::string kOld = PatternBytes(5000);
constexpr const char* kOtherNames = "De andere namen (harde links) houden de oude inhoud";

std::string StatusText(const Session& s) {
  std::string row = s.Text(kPromptRow, kStatusCol, kStatusWidth);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

// ---- Hard links ---------------------------------------------------------------

struct LinkCase {
  int extra_links;
  const char* said;
};

constexpr LinkCase kLinkCases[] = {
    {0, ""},
    {1, kOtherNames},
    {2, kOtherNames},
};

// v deletes the first byte: the name gets the new content, every other name
// keeps the old, and the status area says so exactly when there are others.
TEST(RebuildIdentityTest, OtherHardLinksKeepTheOldContentAndAreNamed) {
  for (const LinkCase& c : kLinkCases) {
    Session s;
    const std::string path = s.dir.Write("f.bin", kOld);
    std::set<std::string> names{"f.bin"};
    for (int i = 0; i < c.extra_links; ++i) {
      const std::string other = "link" + std::to_string(i);
      ASSERT_EQ(link(path.c_str(), (s.dir.path() + "/" + other).c_str()), 0);
      names.insert(other);
    }
    s.ShowPage("f.bin", kOld);
    s.console.Type({"1", keys::Enter});
    DeleteBytes(s.ed);
    EXPECT_TRUE(s.FileBytes("f.bin") == kOld.substr(1)) << c.extra_links;
    for (int i = 0; i < c.extra_links; ++i)
      EXPECT_TRUE(s.FileBytes("link" + std::to_string(i)) == kOld) << c.extra_links;
    EXPECT_EQ(StatusText(s), c.said) << c.extra_links;
    EXPECT_EQ(Names(s.dir.path()), names) << c.extra_links;
  }
}

// ---- Inode flags ------------------------------------------------------------

int FlagsOf(int fd) {
  int flags = -1;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
}

int FlagsOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  const int flags = fd < 0 ? -1 : FlagsOf(fd);
  if (fd >= 0) close(fd);
  return flags;
}

// Sets the flag on the file when this file system lets it be set and keeps it.
bool SetFlag(const std::string& path, int flag) {
  const int fd = open(path.c_str(), O_RDONLY);
  int flags = fd < 0 ? -1 : FlagsOf(fd);
  if (flags < 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  flags |= flag;
  const bool set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && (FlagsOf(fd) & flag) == flag;
  close(fd);
  return set;
}

struct FlagCase {
  char letter;  // as chattr names it
  int flag;
};

constexpr FlagCase kFlags[] = {
    {'S', FS_SYNC_FL},  {'d', FS_NODUMP_FL}, {'A', FS_NOATIME_FL},      {'s', FS_SECRM_FL},
    {'u', FS_UNRM_FL},  {'c', FS_COMPR_FL},  {'t', FS_NOTAIL_FL},       {'m', FS_NOCOMP_FL},
    {'C', FS_NOCOW_FL}, {'x', FS_DAX_FL},    {'j', FS_JOURNAL_DATA_FL},
};

TEST(RebuildIdentityTest, EveryFlagTheFileSystemKeepsIsCarriedOver) {
  std::string not_kept;
  int carried = 0;
  for (const FlagCase& c : kFlags) {
    Session s;
    const std::string path = s.dir.Write("f.bin", kOld);
    if (!SetFlag(path, c.flag)) {
      not_kept += c.letter;
      continue;
    }
    s.Start("f.bin");
    EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, RebuildPlan{0, true, 1, 0})), "") << c.letter;
    const int after = FlagsOf(path);
    EXPECT_EQ(after & c.flag, c.flag) << c.letter;
    EXPECT_TRUE(s.FileBytes("f.bin") == kOld.substr(1)) << c.letter;
    ++carried;
  }
  if (carried == 0) GTEST_SKIP() << "this file system keeps no inode flags";
  if (!not_kept.empty()) std::cout << "flags this file system does not keep: " << not_kept << "\n";
}

bool ClearFlag(const std::string& path, int flag) {
  const int fd = open(path.c_str(), O_RDONLY);
  int flags = fd < 0 ? -1 : FlagsOf(fd);
  const bool cleared = flags >= 0 && (flags &= ~flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) close(fd);
  return cleared;
}

// Immutable and append-only files open for reading only: a rebuild is refused
// as for any such file, and the flag stays.
TEST(RebuildIdentityTest, ImmutableAndAppendOnlyFilesAreNotRebuilt) {
  for (const FlagCase& c : {FlagCase{'i', FS_IMMUTABLE_FL}, FlagCase{'a', FS_APPEND_FL}}) {
    Session s;
    const std::string path = s.dir.Write("f.bin", kOld);
    if (!SetFlag(path, c.flag)) GTEST_SKIP() << "flag " << c.letter << " cannot be set here";
    s.Start("f.bin");
    const std::string message = RebuildMessage(RebuildFile(s.ed, RebuildPlan{0, true, 1, 0}));
    s.files.CloseFile(0);
    const int flags = FlagsOf(path);
    ASSERT_TRUE(ClearFlag(path, c.flag)) << c.letter;  // else the scratch directory stays
    EXPECT_EQ(message, "Bestand is alleen-lezen: niets veranderd") << c.letter;
    EXPECT_EQ(flags & c.flag, c.flag) << c.letter;
    EXPECT_TRUE(s.FileBytes("f.bin") == kOld) << c.letter;
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"}) << c.letter;
  }
}

// The file system refuses the flag on the new file, or takes it without
// keeping it: the rebuild is refused and the file left as it was.
struct RefusedFlagCase {
  const char* what;
  int (*ioctl_call)(int fd, unsigned long request, void* argument);
  const char* message;
};

int RefuseSetting(int fd, unsigned long request, void* argument) {
  if (request != FS_IOC_SETFLAGS) return SystemFileLayer().ioctl(fd, request, argument);
  errno = EPERM;
  return -1;
}

int DropSilently(int fd, unsigned long request, void* argument) {
  if (request != FS_IOC_SETFLAGS) return SystemFileLayer().ioctl(fd, request, argument);
  return 0;
}

constexpr RefusedFlagCase kRefusedFlags[] = {
    {"refused", RefuseSetting, "Vlag zetten mislukt (geen recht): niets veranderd"},
    {"dropped without a word", DropSilently,
     "Vlag zetten mislukt (niet mogelijk): niets veranderd"},
};

TEST(RebuildIdentityTest, AFlagThatCannotBeSetRefusesTheRebuild) {
  for (const RefusedFlagCase& c : kRefusedFlags) {
    Session s;
    const std::string path = s.dir.Write("f.bin", kOld);
    if (!SetFlag(path, FS_NODUMP_FL)) GTEST_SKIP() << "this file system keeps no no-dump flag";
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    s.Start("f.bin");
    std::string message;
    {
      LayerGuard guard;
      ActiveFileLayer().ioctl = c.ioctl_call;
      message = RebuildMessage(RebuildFile(s.ed, RebuildPlan{0, true, 1, 0}));
    }
    EXPECT_EQ(message, c.message) << c.what;
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_TRUE(s.FileBytes("f.bin") == kOld) << c.what;
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"}) << c.what;
  }
}

}  // namespace
}  // namespace he::test
