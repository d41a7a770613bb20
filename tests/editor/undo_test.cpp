// u on the real grid and real files: every kind of change and chains of them
// taken back step by step, each step compared byte for byte and attribute for
// attribute with the file before that change; the refusals (another program
// changed the file, a step that fails), and the history let go at o and at
// the end with nothing of it left in the directory.
#include "editor/undo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "editor/main_loop.h"
#include "files/file_layer.h"
#include "files/rebuild_file.h"
#include "screen/keys.h"
#include "support/child_process.h"
#include "support/key_letters.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"

namespace he::test {
namespace {

namespace fs = std::filesystem;

// ---- The file as a whole: bytes and everything a change must keep -----------

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::map<std::string, std::string> attributes;  // every extended attribute, ACLs too
  int flags = -1;                                 // chattr's, -1 where none are kept

  bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& st, std::ostream* os) {
  *os << st.bytes.size() << " bytes, mode " << std::oct << st.mode << std::dec << ", owner "
      << st.owner << ":" << st.group << ", " << st.attributes.size() << " attributes, flags "
      << st.flags;
}

std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string names(listxattr(path.c_str(), nullptr, 0) > 0
                        ? static_cast<size_t>(listxattr(path.c_str(), nullptr, 0))
                        : 0,
                    '\0');
  if (names.empty() || listxattr(path.c_str(), names.data(), names.size()) < 0) return out;
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    if (name.empty()) break;
    const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    std::string value(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out[name] = value;
  }
  return out;
}

int FlagsOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

FileState Capture(const Session& s, const std::string& name) {
  const std::string path = s.dir.path() + "/" + name;
  FileState st;
  st.bytes = s.FileBytes(name);
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  st.mode = info.st_mode & 07777;
  st.owner = info.st_uid;
  st.group = info.st_gid;
  st.attributes = AttributesOf(path);
  st.flags = FlagsOf(path);
  return st;
}

// An access ACL that grants one more user read access: the rebuilds must
// carry it, and so must every undo.
std::string AccessAcl() {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const Entry entries[] = {
      {0x01, 6, ~0u}, {0x02, 4, 4321}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
  std::string acl(4, '\0');
  const uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  return acl;
}

// The fixture with an owner, a mode, an ACL, a user attribute and an inode
// flag, as far as this file system and this user allow.
void GiveAttributes(const std::string& path) {
  chmod(path.c_str(), 0640);
  if (geteuid() == 0) {
    EXPECT_EQ(chown(path.c_str(), 1234, 1235), 0);
  }
  setxattr(path.c_str(), "user.he-test", "kept", 4, 0);
  const std::string acl = AccessAcl();
  setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
  const int fd = open(path.c_str(), O_RDONLY);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_NODUMP_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) close(fd);
}

std::string Message(const Session& s) {
  return Trimmed(s.Text(kPromptRow, kStatusCol, kStatusWidth));
}

std::string DoneLine(const Session& s) {
  return Trimmed(s.Text(kDoneRow, kStatusCol, kStatusWidth));
}

std::string HistoryLine(const Session& s) {
  return Trimmed(s.Text(kHistoryRow, kStatusCol, kStatusWidth));
}

// ---- Changes, made with the keys a user types ------------------------------

struct Change {
  const char* what;
  KeyList keys;
  bool confirm = false;   // F2's Shift-J and Shift-A follow
  const char* done = "";  // the line after it, after the count of bytes it took or gave
};

// Runs main loop passes until the script is used up, as the user typed it.
// The fixture is 3000 bytes (BB8 hex).
const Change kWrite{"write", GoTo("200") + KeyList{"e", "4", "1", "4", "2", Ent, keys::F2}, true};
// On the last page: overwrites its first byte and types two past the end.
const Change kGrow{"grow",
                   GoTo("BB0") + KeyList{"e", "F", "F"} + Repeat(R, 14) +
                       KeyList{"4", "2", "4", "3", Ent, keys::F2},
                   true};
// A mark 10 bytes into the page at 400: the file ends at 40A.
const Change kCut{"cut", GoTo("400") + KeyList{"e"} + Repeat(R, 20) + KeyList{BS, Ent, keys::F2},
                  true, " bytes afgeknipt"};
const Change kDelete{"delete", GoTo("10") + KeyList{"v", "2", "0", Ent}, false,
                     " bytes verwijderd"};
const Change kInsert{"insert", GoTo("7") + KeyList{"t", "1", "1", Ent}, false, " bytes ingevoegd"};
// A delete at a page past the end lengthens the file with zeros up to it.
const Change kExtend{"extend", GoTo("C00") + KeyList{"v", "1", Ent}, false, " nullen aangevuld"};
// After kDeleteAll: an insert past the end lengthens the file too.
const Change kInsertBeyond{"insert beyond the end", GoTo("7") + KeyList{"t", "1", "1", Ent}, false,
                           " nullen aangevuld"};
const Change kInsertAtStart{"insert at the start", GoTo("0") + KeyList{"t", "3", Ent}, false,
                            " bytes ingevoegd"};
const Change kDeleteAll{"delete all", GoTo("0") + KeyList{"v", "F", "F", "F", "F", Ent}, false,
                        " bytes verwijderd"};

struct ChainCase {
  const char* name;
  std::vector<Change> changes;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

void Append(const std::string& path, const std::string& bytes);

class UndoChainTest : public testing::TestWithParam<ChainCase> {};

// Each change, then u as often: after each u the file is exactly as before
// the change it took back, and one more u says there is nothing left.
TEST_P(UndoChainTest, EveryStepGivesBackTheFileBeforeIt) {
  Session s;
  const std::string path = s.dir.Write("f.bin", Unrepeating(3000));
  GiveAttributes(path);
  s.Start("f.bin");
  std::vector<FileState> before, changed;
  for (const Change& change : GetParam().changes) {
    SCOPED_TRACE(change.what);
    before.push_back(Capture(s, "f.bin"));
    Keys(s, change.keys, change.confirm);
    const FileState& after = changed.emplace_back(Capture(s, "f.bin"));
    EXPECT_NE(after, before.back());
    if (*change.done != '\0') {
      const size_t old_size = before.back().bytes.size(), new_size = after.bytes.size();
      const size_t moved = old_size > new_size ? old_size - new_size : new_size - old_size;
      EXPECT_EQ(DoneLine(s), std::to_string(moved) + change.done);
    }
    EXPECT_EQ(Message(s), "");
    EXPECT_EQ(HistoryLine(s), "");
  }
  EXPECT_EQ(s.ed.history.count(), before.size());
  for (size_t step = before.size(); step-- > 0;) {
    SCOPED_TRACE(GetParam().changes[step].what);
    const std::string last = s.ed.history.LastStepText();
    Keys(s, {"u"});
    EXPECT_EQ(Capture(s, "f.bin"), before[step]);
    EXPECT_EQ(Message(s), "");
    EXPECT_EQ(DoneLine(s), "Ongedaan gemaakt: " + last);
    EXPECT_EQ(s.ed.history.count(), step);
    const std::string size = " " + std::to_string(before[step].bytes.size()) + " bytes";
    EXPECT_EQ(s.Text(kSizeDecimalRow, kSizeDecimalCol, static_cast<int>(size.size())), size);
  }
  Keys(s, {"U"});
  EXPECT_EQ(Message(s), "Niets ongedaan te maken");
  EXPECT_EQ(Capture(s, "f.bin"), before.front());
  EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"});
  // r makes each change again, in order, from what its step kept.
  for (size_t step = 0; step < changed.size(); ++step) {
    SCOPED_TRACE(GetParam().changes[step].what);
    Keys(s, {step % 2 == 0 ? "r" : "R"});
    EXPECT_EQ(Capture(s, "f.bin"), changed[step]);
    EXPECT_EQ(Message(s), "");
    EXPECT_EQ(DoneLine(s), "Opnieuw gedaan: " + s.ed.history.LastStepText());
  }
  Keys(s, {"r"});
  EXPECT_EQ(Message(s), "Niets opnieuw te doen");
  EXPECT_EQ(Capture(s, "f.bin"), changed.back());
  // And u takes them back once more.
  Keys(s, {"u"});
  EXPECT_EQ(Capture(s, "f.bin"), before.back());
}

// A change after an undo ends what r could make again: the steps taken back
// led from a file that is no more.
TEST(UndoRedoTest, ANewChangeEndsTheRedo) {
  Session s;
  s.Fixture("f.bin", Unrepeating(3000));
  s.Start("f.bin");
  Keys(s, kDelete.keys);
  Keys(s, kCut.keys, true);
  Keys(s, {"u"});
  EXPECT_EQ(s.ed.history.RedoCount(), 1u);
  Keys(s, kInsert.keys);
  const FileState inserted = Capture(s, "f.bin");
  EXPECT_EQ(s.ed.history.RedoCount(), 0u);
  Keys(s, {"r"});
  EXPECT_EQ(Message(s), "Niets opnieuw te doen");
  EXPECT_EQ(Capture(s, "f.bin"), inserted);
  EXPECT_EQ(s.ed.history.count(), 2u);
}

// A redo makes the same check as every write.
TEST(UndoRedoTest, AnotherProgramsChangeStopsTheRedo) {
  Session s;
  s.Fixture("f.bin", Unrepeating(3000));
  s.Start("f.bin");
  Keys(s, kDelete.keys);
  Keys(s, {"u"});
  Append(s.dir.path() + "/f.bin", "tail");
  const std::string appended = s.FileBytes("f.bin");
  Keys(s, {"r"});
  EXPECT_EQ(Message(s), "Bestand intussen elders gewijzigd: niets teruggezet");
  EXPECT_TRUE(s.FileBytes("f.bin") == appended);
  EXPECT_EQ(s.ed.history.RedoCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, UndoChainTest,
    testing::Values(ChainCase{"write", {kWrite}}, ChainCase{"grow", {kGrow}},
                    ChainCase{"cut", {kCut}}, ChainCase{"delete", {kDelete}},
                    ChainCase{"insert", {kInsert}}, ChainCase{"extend", {kExtend}},
                    ChainCase{"mixed",
                              {kWrite, kDelete, kInsert, kGrow, kCut, kExtend, kWrite, kDelete,
                               kDeleteAll, kInsertBeyond, kInsertAtStart}}),
    [](const testing::TestParamInfo<ChainCase>& instance) {
      return CaseName(instance.param.name);
    });

// ---- Refusals ------------------------------------------------------------------

std::string Path(const Session& s, const std::string& name) {
  return s.dir.path() + "/" + name;
}

void Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Same length, same bytes, another modification time: as a program that
// wrote the file again leaves it.
void Touch(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Another file renamed over the name.
void Replace(const std::string& path) {
  const std::string other = path + ".other";
  {
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
  }
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
}

struct OtherProgramCase {
  const char* what;
  void (*act)(const std::string& path);
  const char* said;
};

const OtherProgramCase kOtherPrograms[] = {
    {"appended", [](const std::string& p) { Append(p, "tail"); },
     "Bestand intussen elders gewijzigd: niets teruggezet"},
    {"written again", Touch, "Bestand intussen elders gewijzigd: niets teruggezet"},
    {"replaced", Replace, "Naam wijst niet meer naar het bestand: niets teruggezet"},
};

// After another program changed the file, u changes nothing, says why, and
// keeps the history (the user may put the file back and try again).
TEST(UndoRefusalTest, AnotherProgramsChangeStopsTheUndo) {
  for (const OtherProgramCase& c : kOtherPrograms) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Fixture("f.bin", Unrepeating(3000));
    s.Start("f.bin");
    Keys(s, kDelete.keys);
    c.act(Path(s, "f.bin"));
    const std::string tampered = s.FileBytes("f.bin");
    Keys(s, {"u"});
    EXPECT_EQ(Message(s), c.said);
    EXPECT_EQ(DoneLine(s), "");
    EXPECT_TRUE(s.FileBytes("f.bin") == tampered);
    EXPECT_EQ(s.ed.history.count(), 1u);
  }
}

// A change made after another program's: the steps before it would no longer
// lead back to any file the user had, so they go, and the history says so.
TEST(UndoRefusalTest, AChangeAfterAnotherProgramsForgetsTheStepsBefore) {
  Session s;
  s.Fixture("f.bin", Unrepeating(3000));
  s.Start("f.bin");
  Keys(s, kDelete.keys);
  Append(Path(s, "f.bin"), "tail");
  const FileState appended = Capture(s, "f.bin");
  Keys(s, kInsert.keys);
  EXPECT_EQ(HistoryLine(s), "Bestand elders gewijzigd: geschiedenis gewist");
  EXPECT_EQ(s.ed.history.count(), 1u);
  Keys(s, {"u"});
  EXPECT_EQ(Capture(s, "f.bin"), appended);
  Keys(s, {"u"});
  EXPECT_EQ(Message(s), "Niets ongedaan te maken");
  EXPECT_EQ(Capture(s, "f.bin"), appended);
}

// A write by anyone but root clears the set-user-id bit; its undo gives the
// bit back, as it was before the write.
TEST(UndoModeTest, APageWritesUndoGivesTheSetIdBitBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  Session s;
  const std::string path = s.dir.Write("f.bin", Unrepeating(3000));
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  const UnprivilegedWhileAlive nobody(s.dir.path());
  s.Start("f.bin");
  const FileState original = Capture(s, "f.bin");
  Keys(s, kWrite.keys, true);
  if ((Capture(s, "f.bin").mode & S_ISUID) != 0)
    GTEST_SKIP() << "this kernel keeps the set-user-id bit on a write";
  Keys(s, {"u"});
  EXPECT_EQ(Message(s), "");
  EXPECT_EQ(Capture(s, "f.bin"), original);
}

// ---- Failed steps ----------------------------------------------------------------

// The next `count` calls of fsync fail with EIO.
int g_failing_syncs = 0;
int FailingSync(int fd) {
  if (g_failing_syncs > 0) return --g_failing_syncs, errno = EIO, -1;
  return SystemFileLayer().fsync(fd);
}

// The next pwrite puts half of its bytes and the one after fails: a disk that
// filled up in the middle of the page.
int g_failing_writes = 0;
ssize_t HalfThenFull(int fd, const void* data, size_t size, off_t offset) {
  if (g_failing_writes == 2)
    return --g_failing_writes, SystemFileLayer().pwrite(fd, data, size / 2, offset);
  if (g_failing_writes == 1) return --g_failing_writes, errno = ENOSPC, -1;
  return SystemFileLayer().pwrite(fd, data, size, offset);
}

// A change that fails between two good ones leaves the history as it was:
// the undo steps over it to the change before.
TEST(UndoFailureTest, AFailedChangeLeavesTheHistoryWhole) {
  struct Case {
    const char* what;
    Change failing;
    void (*arm)();
  };
  const Case cases[] = {
      {"rebuild not flushed", kInsert, [] { g_failing_syncs = 1; }},
      {"page write rolled back", kWrite, [] { g_failing_writes = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerGuard layer;
    ActiveFileLayer().fsync = FailingSync;
    ActiveFileLayer().pwrite = HalfThenFull;
    Session s;
    s.Fixture("f.bin", Unrepeating(3000));
    s.Start("f.bin");
    const FileState original = Capture(s, "f.bin");
    Keys(s, kDelete.keys);
    const FileState deleted = Capture(s, "f.bin");
    c.arm();
    Keys(s, c.failing.keys, c.failing.confirm);
    EXPECT_NE(Message(s), "");
    EXPECT_EQ(Capture(s, "f.bin"), deleted);
    EXPECT_EQ(s.ed.history.count(), 1u);
    Keys(s, {"u"});
    EXPECT_EQ(Message(s), "");
    EXPECT_EQ(Capture(s, "f.bin"), original);
  }
}

// An undo that fails changes nothing and keeps its step: the next u does it.
TEST(UndoFailureTest, AFailedUndoKeepsItsStep) {
  for (const Change& change : {kDelete, kInsert, kCut, kGrow}) {
    SCOPED_TRACE(change.what);
    const LayerGuard layer;
    ActiveFileLayer().fsync = FailingSync;
    Session s;
    s.Fixture("f.bin", Unrepeating(3000));
    s.Start("f.bin");
    const FileState original = Capture(s, "f.bin");
    Keys(s, change.keys, change.confirm);
    const FileState changed = Capture(s, "f.bin");
    g_failing_syncs = 1;
    Keys(s, {"u"});
    EXPECT_EQ(Message(s), "Opslaan mislukt (I/O-fout): niets veranderd");
    EXPECT_EQ(DoneLine(s), "");
    EXPECT_EQ(Capture(s, "f.bin"), changed);
    EXPECT_EQ(s.ed.history.count(), 1u);
    Keys(s, {"u"});
    EXPECT_EQ(Message(s), "");
    EXPECT_EQ(Capture(s, "f.bin"), original);
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"});
  }
}

// ---- The bound on the disk ------------------------------------------------------

uint64_t g_free_bytes = 0;
int SmallDisk(int fd, struct statvfs* st) {
  const int result = SystemFileLayer().fstatvfs(fd, st);
  st->f_frsize = 1;
  st->f_bavail = g_free_bytes;
  return result;
}

// The disk reports 5000 bytes free: the first cut (2000 bytes) is kept, the
// second (1000 more) would pass half of what is free, so the oldest step goes
// with a note and the change still goes ahead; one too big for the disk at
// all clears the history and is still made.
TEST(UndoBoundTest, ANearlyFullDiskDropsTheOldestStepNotTheChange) {
  const LayerGuard layer;
  ActiveFileLayer().fstatvfs = SmallDisk;
  g_free_bytes = 5000;
  Session s;
  s.Fixture("f.bin", Unrepeating(9000));
  s.Start("f.bin");
  Keys(s, GoTo("1B58") + KeyList{"v", "7", "D", "0", Ent});  // 2000 bytes at 7000
  EXPECT_EQ(s.ed.history.count(), 1u);
  EXPECT_EQ(HistoryLine(s), "");
  Keys(s, GoTo("0") + KeyList{"v", "3", "E", "8", Ent});  // 1000 at 0
  EXPECT_EQ(HistoryLine(s), "Oudste stap vergeten: schijf bijna vol");
  EXPECT_EQ(DoneLine(s), "1000 bytes verwijderd");
  EXPECT_EQ(s.ed.history.count(), 1u);
  Keys(s, GoTo("0") + KeyList{"v", "F", "A", "0", Ent});  // 4000 at 0: more than half of 5000
  EXPECT_EQ(HistoryLine(s), "Niet te herstellen (schijf vol): geschiedenis gewist");
  EXPECT_EQ(DoneLine(s), "4000 bytes verwijderd");
  EXPECT_EQ(s.FileBytes("f.bin").size(), 2000u);
  EXPECT_EQ(s.ed.history.count(), 0u);
  EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"});
}

// A rebuild that finds the disk full is tried again once the oldest step
// that holds disk gave it back.
int g_full_syncs = 0;
int FullSync(int fd) {
  if (g_full_syncs > 0) return --g_full_syncs, errno = ENOSPC, -1;
  return SystemFileLayer().fsync(fd);
}

TEST(UndoBoundTest, AChangeThatFindsTheDiskFullTakesTheHistorysRoom) {
  const LayerGuard layer;
  ActiveFileLayer().fsync = FullSync;
  Session s;
  s.Fixture("f.bin", Unrepeating(3000));
  s.Start("f.bin");
  const FileState original = Capture(s, "f.bin");
  Keys(s, kInsert.keys);  // holds no disk
  Keys(s, kDelete.keys);  // holds its 32 bytes
  const FileState deleted = Capture(s, "f.bin");
  g_full_syncs = 1;
  Keys(s, kCut.keys, true);
  EXPECT_EQ(HistoryLine(s), "Oudste stap vergeten: schijf bijna vol");
  EXPECT_EQ(Message(s), "");
  EXPECT_EQ(s.ed.history.count(), 1u);  // the delete went, and the insert before it
  Keys(s, {"u"});
  EXPECT_EQ(Capture(s, "f.bin"), deleted);
  Keys(s, {"u"});
  EXPECT_EQ(Message(s), "Niets ongedaan te maken");
  EXPECT_NE(Capture(s, "f.bin"), original);
}

// The 101st change lets the first go, and says so: u then goes back as far
// as the second.
TEST(UndoBoundTest, TheHundredAndFirstStepLetsTheFirstGo) {
  Session s;
  s.Fixture("f.bin", Unrepeating(100));
  s.Start("f.bin");
  const KeyList insert_one = GoTo("0") + KeyList{"t", "1", Ent};
  Keys(s, insert_one);
  const FileState after_first = Capture(s, "f.bin");
  for (size_t step = 2; step <= kMostUndoSteps + 1; ++step) {
    Keys(s, insert_one);
    EXPECT_EQ(HistoryLine(s),
              step <= kMostUndoSteps ? "" : "Oudste stap vergeten: ten hoogste 100 stappen");
  }
  EXPECT_EQ(s.ed.history.count(), kMostUndoSteps);
  for (size_t step = 0; step < kMostUndoSteps; ++step) Keys(s, {"u"});
  EXPECT_EQ(Capture(s, "f.bin"), after_first);
  Keys(s, {"u"});
  EXPECT_EQ(Message(s), "Niets ongedaan te maken");
}

// ---- Letting go ---------------------------------------------------------------

// The descriptors this process holds on files in `dir` that have no name: the
// history's saved runs.
int UnnamedFilesIn(const std::string& dir) {
  WaitForReleasedFiles();  // the replaced files' last descriptors are not the history's
  int count = 0;
  std::error_code ec;
  const std::string real = fs::canonical(dir).string();
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with(real + "/") && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

TEST(UndoLetGoTest, OpenAndTheEndReleaseTheHistory) {
  for (const bool at_open : {true, false}) {
    SCOPED_TRACE(at_open ? "o" : "Escape");
    Session s;
    s.Fixture("f.bin", Unrepeating(3000));
    s.Fixture("g.bin", Unrepeating(10));
    KeyList keys = kDelete.keys + kCut.keys;
    for (const std::string& k : keys) s.console.Type(k);
    s.console.TypeShifted("J");
    s.console.TypeShifted("A");
    int held = -1;
    s.console.on_wait = [&](int delivered) {
      if (delivered == static_cast<int>(keys.size()) + 2) held = UnnamedFilesIn(s.dir.path());
    };
    // After o, u finds nothing; without it "z" (no command) lets the test look.
    const KeyList then = at_open ? KeyList{"o", "g", ".", "b", "i", "n", Ent, "u"} : KeyList{"z"};
    for (const std::string& k : then) s.console.Type(k);
    s.Run("f.bin");
    EXPECT_EQ(held, 2);  // the deleted run and the cut tail
    EXPECT_EQ(UnnamedFilesIn(s.dir.path()), 0);
    EXPECT_EQ(s.ed.history.count(), 0u);
    EXPECT_EQ(Names(s.dir.path()), (std::set<std::string>{"f.bin", "g.bin"}));
    if (at_open) {
      EXPECT_EQ(Message(s), "Niets ongedaan te maken");
      EXPECT_TRUE(s.FileBytes("g.bin") == Unrepeating(10));
    }
  }
}

// ---- Killed in the middle -------------------------------------------------------

// Where the child stops, tells the parent, and waits for its kill.
int g_report = -1;
void StopHere() {
  const ssize_t told = write(g_report, "!", 1);
  (void)told;
  for (;;) pause();
}

struct KillCase {
  const char* what;
  Change change;
  void (*hook)();
};

const KillCase kKillCases[] = {
    {"in the copy of a delete's undo", kDelete,
     [] {
       ActiveFileLayer().copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) {
         StopHere();
         return ssize_t{0};
       };
     }},
    {"at the flush of an insert's undo", kInsert,
     [] {
       ActiveFileLayer().fsync = [](int) {
         StopHere();
         return 0;
       };
     }},
    {"before the rename of a cut's undo", kCut,
     [] {
       ActiveFileLayer().rename = [](const char*, const char*) {
         StopHere();
         return 0;
       };
     }},
    {"after the rename of a grown page's undo", kGrow,
     [] {
       ActiveFileLayer().rename = [](const char* from, const char* to) {
         if (SystemFileLayer().rename(from, to) == 0) StopHere();
         return -1;
       };
     }},
    // Where old bytes and the old length would go back by two calls, a kill
    // between them would leave neither file.
    {"at any cut in a grown page's undo", kGrow,
     [] {
       ActiveFileLayer().ftruncate = [](int, off_t) {
         StopHere();
         return -1;
       };
     }},
    {"before a page's old bytes go back", kWrite,
     [] {
       ActiveFileLayer().pwrite = [](int, const void*, size_t, off_t) {
         StopHere();
         return ssize_t{-1};
       };
     }},
    {"after a page's old bytes went back", kWrite,
     [] {
       ActiveFileLayer().pwrite = [](int fd, const void* data, size_t size, off_t offset) {
         if (SystemFileLayer().pwrite(fd, data, size, offset) >= 0) StopHere();
         return ssize_t{-1};
       };
     }},
};

// kill -9 at each point of an undo: the name holds the file as it was before
// the undo or as it is after it, whole, never a mixture.
TEST(UndoKillTest, AKilledUndoLeavesTheFileWhole) {
  for (const KillCase& c : kKillCases) {
    SCOPED_TRACE(c.what);
    const LayerGuard layer;
    Session s;
    const std::string original = Unrepeating(3000);
    s.Fixture("f.bin", original);
    std::string changed;
    {
      Session probe;  // the changed content, made the same way in a session of its own
      probe.Fixture("f.bin", original);
      probe.Start("f.bin");
      Keys(probe, c.change.keys, c.change.confirm);
      changed = probe.FileBytes("f.bin");
    }
    ChildProcess child([&](int report) {
      g_report = report;
      s.Start("f.bin");
      Keys(s, c.change.keys, c.change.confirm);
      c.hook();
      Keys(s, {"u"});
      return 0;  // the hook never ran: the parent sees the report closed
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.ReadReport(1), "!");
    kill(child.pid(), SIGKILL);
    child.Wait();
    const std::string now = s.FileBytes("f.bin");
    EXPECT_TRUE(now == original || now == changed) << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace he::test
