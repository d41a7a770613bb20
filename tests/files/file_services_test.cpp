#include "files/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "files/file_layer.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"
#include "support/within_time.h"

namespace he {
namespace {

class FileServicesTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  FileTable files;
  std::string Path(const std::string& name) { return dir.path() + "/" + name; }
};

// A read or a write that a signal interrupts before it moved a byte is tried
// again, never reported: the page shows the file's bytes, F2 writes them.
int g_interruptions = 0;

ssize_t InterruptedPread(int fd, void* data, size_t size, off_t offset) {
  if (g_interruptions > 0) {
    --g_interruptions;
    errno = EINTR;
    return -1;
  }
  return SystemFileLayer().pread(fd, data, size, offset);
}

ssize_t InterruptedPwrite(int fd, const void* data, size_t size, off_t offset) {
  if (g_interruptions > 0) {
    --g_interruptions;
    errno = EINTR;
    return -1;
  }
  return SystemFileLayer().pwrite(fd, data, size, offset);
}

TEST_F(FileServicesTest, AnInterruptedReadOrWriteIsTriedAgain) {
  dir.Write("f", test::PatternBytes(1000));
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  test::LayerGuard guard;
  ActiveFileLayer().pread = InterruptedPread;
  ActiveFileLayer().pwrite = InterruptedPwrite;
  g_interruptions = 2;
  std::string buf(512, 'x');
  EXPECT_TRUE(files.ReadAt(1, 101, buf));
  EXPECT_EQ(buf, test::PatternBytes(1000).substr(100, 512));
  g_interruptions = 2;
  EXPECT_TRUE(files.WriteAt(1, 1, "AB"));
  EXPECT_EQ(files.LastWriteDone(), 2u);
  EXPECT_EQ(dir.Read("f").substr(0, 2), "AB");
  EXPECT_EQ(g_interruptions, 0);
}

TEST_F(FileServicesTest, ReadAtFillsZerosPastTheEnd) {
  dir.Write("f", test::PatternBytes(1000));
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  std::string buf(512, 'x');
  EXPECT_TRUE(files.ReadAt(1, 1000 - 100 + 1, buf));
  EXPECT_EQ(buf.substr(0, 100), test::PatternBytes(1000).substr(900));
  EXPECT_EQ(buf.substr(100), std::string(412, '\0'));
  EXPECT_TRUE(files.ReadAt(1, 1001, buf));
  EXPECT_EQ(buf, std::string(512, '\0'));
  EXPECT_TRUE(files.ReadAt(1, (1ull << 63) + 5, buf));  // beyond any offset the system has
  EXPECT_EQ(buf, std::string(512, '\0'));
  buf.assign(512, 'x');
  EXPECT_TRUE(files.ReadAt(1, 0, buf));  // the last offset + 1, wrapped around
  EXPECT_EQ(buf, std::string(512, '\0'));
  EXPECT_EQ(buf.size(), 512u);
}

// A read or write that a signal interrupts, before any byte or after a part,
// is carried on: the caller sees every byte and no failure.
TEST_F(FileServicesTest, ReadAndWriteGoOnAfterASignal) {
  const std::string bytes = test::PatternBytes(1000);
  dir.Write("f", bytes);
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  test::LayerGuard guard;
  static int calls;
  // Every other call is interrupted; the ones between do half of what they are asked.
  ActiveFileLayer().pread = [](int fd, void* data, size_t size, off_t offset) -> ssize_t {
    if (++calls % 2 == 1) return errno = EINTR, -1;
    return SystemFileLayer().pread(fd, data, (size + 1) / 2, offset);
  };
  ActiveFileLayer().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
    if (++calls % 2 == 1) return errno = EINTR, -1;
    return SystemFileLayer().pwrite(fd, data, (size + 1) / 2, offset);
  };
  calls = 0;
  std::string buf(600, 'x');
  EXPECT_TRUE(files.ReadAt(1, 501, buf));
  EXPECT_EQ(buf, bytes.substr(500) + std::string(100, '\0'));
  EXPECT_GT(calls, 2);
  calls = 0;
  EXPECT_TRUE(files.WriteAt(1, 1, std::string(300, 'W')));
  EXPECT_EQ(files.LastWriteDone(), 300u);
  EXPECT_EQ(dir.Read("f"), std::string(300, 'W') + bytes.substr(300));
}

TEST_F(FileServicesTest, ReadOnAClosedNumberLeavesTheBuffer) {
  std::string buf(16, 'q');
  EXPECT_FALSE(files.ReadAt(3, 1, buf));
  EXPECT_EQ(buf, std::string(16, 'q'));
  EXPECT_EQ(files.FileLength(3), 0u);
}

// What the write-back's undo takes: a length set either way, through the
// table, and refused with the step for a file opened for reading only.
TEST_F(FileServicesTest, SetLengthCutsAndLengthens) {
  dir.Write("f", test::PatternBytes(1000));
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  EXPECT_TRUE(files.SetLength(1, 10));
  EXPECT_EQ(dir.Read("f"), test::PatternBytes(10));
  EXPECT_TRUE(files.SetLength(1, 20));
  EXPECT_EQ(dir.Read("f"), test::PatternBytes(10) + std::string(10, '\0'));
  files.CloseFile(1);
  ASSERT_TRUE(files.OpenBinaryReadOnly(Path("f"), 1));
  const FileOutcome refused = files.SetLength(1, 0);
  EXPECT_EQ(refused.error().step, FileStep::kReadOnly);
  EXPECT_EQ(dir.Read("f").size(), 20u);
}

// The scan's way past holes: the data run from an offset, none past the last.
TEST_F(FileServicesTest, NextDataFindsTheRunAfterAHole) {
  constexpr uint64_t kHole = uint64_t{1} << 20;
  dir.Write("f", "");
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  ASSERT_TRUE(files.WriteAt(1, kHole + 1, std::string(4096, 'd')));
  uint64_t start = 0, end = 0;
  const DataFound found = files.NextData(1, 0, start, end);
  if (found == DataFound::kCannotTell) GTEST_SKIP() << "this file system keeps no holes apart";
  ASSERT_EQ(found, DataFound::kData);
  if (start == 0) GTEST_SKIP() << "this file system filled the hole";
  EXPECT_EQ(start, kHole);
  EXPECT_EQ(end, kHole + 4096);
  EXPECT_EQ(files.NextData(1, kHole + 4096, start, end), DataFound::kNoMoreData);
  EXPECT_EQ(files.NextData(1, uint64_t{1} << 63, start, end), DataFound::kNoMoreData);
}

TEST_F(FileServicesTest, WriteAtLeavesAZeroGap) {
  ASSERT_TRUE(files.OpenBinary(Path("new"), 1));  // created empty
  EXPECT_EQ(files.FileLength(1), 0u);
  EXPECT_TRUE(files.WriteAt(1, files.FileLength(1) + 11, "z"));
  EXPECT_EQ(files.FileLength(1), 11u);
  EXPECT_EQ(dir.Read("new"), std::string(10, '\0') + "z");
  EXPECT_TRUE(files.WriteAt(1, 1, ""));
  EXPECT_EQ(files.FileLength(1), 11u);
}

// A file the table made for a name that did not exist goes again when it is
// left empty (a name typed by mistake leaves nothing), and only then: one
// written to, by the table or another program, stays, and so does another
// file renamed over the name meanwhile.
TEST_F(FileServicesTest, AFileItCreatedGoesWhenLeftEmptyAndOnlyThen) {
  struct Case {
    const char* what;
    std::function<void(FileTable&, const std::string& path)> meanwhile;
    bool stays;
    std::string content;
  };
  const Case cases[] = {
      {"left empty", [](FileTable&, const std::string&) {}, false, ""},
      {"written through the table",
       [](FileTable& table, const std::string&) { ASSERT_TRUE(table.WriteAt(1, 1, "x")); }, true,
       "x"},
      {"filled by another program",
       [](FileTable&, const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "y", 1), 1);
         close(fd);
       },
       true, "y"},
      {"another empty file renamed over the name",
       [](FileTable&, const std::string& path) {
         const std::string other = path + ".other";
         const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         close(fd);
         ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(std::string("new ") + c.what);
    ASSERT_TRUE(files.OpenBinary(path, 1));
    c.meanwhile(files, path);
    files.LeaveFile(1);
    EXPECT_FALSE(files.IsOpen(1));
    EXPECT_EQ(dir.Exists(std::string("new ") + c.what), c.stays);
    if (c.stays) {
      EXPECT_EQ(dir.Read(std::string("new ") + c.what), c.content);
    }
  }
}

TEST_F(FileServicesTest, OpeningRules) {
  dir.Write("a", "AAA");
  dir.Write("b", "BBB");
  ASSERT_TRUE(files.OpenBinary(Path("a"), 1));
  EXPECT_FALSE(files.OpenBinary(Path("b"), 1));  // already open: stays on its file
  std::string buf(3, ' ');
  EXPECT_TRUE(files.ReadAt(1, 1, buf));
  EXPECT_EQ(buf, "AAA");
  EXPECT_FALSE(files.OpenBinary("", 2));
  EXPECT_FALSE(files.OpenBinary(dir.path(), 2));  // a directory is not opened
  EXPECT_FALSE(files.IsOpen(2));
  EXPECT_FALSE(files.OpenBinary(Path("no/such/dir/x"), 2));
  EXPECT_FALSE(files.OpenBinary(Path("b"), 0));
  EXPECT_FALSE(files.OpenBinary(Path("b"), 255));
  EXPECT_TRUE(files.OpenBinary(Path("b"), 254));
  files.CloseFile(0);
  EXPECT_FALSE(files.IsOpen(1));
  EXPECT_FALSE(files.IsOpen(254));
  files.CloseFile(7);  // closing a closed number does nothing
}

TEST_F(FileServicesTest, ReadOnlyFileOpensReadOnlyAndRefusesWrites) {
  dir.Write("ro", "keep");
  chmod(Path("ro").c_str(), 0444);
  {
    test::UnprivilegedWhileAlive guard(dir.path());
    ASSERT_TRUE(files.OpenBinary(Path("ro"), 1));
  }
  EXPECT_EQ(files.Mode(1), OpenMode::kReadOnly);
  EXPECT_FALSE(files.WriteAt(1, 1, "XX"));
  EXPECT_EQ(dir.Read("ro"), "keep");
}

TEST_F(FileServicesTest, OpenNeverTruncatesAnExistingFile) {
  dir.Write("f", "content");
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  EXPECT_EQ(files.FileLength(1), 7u);
}

// Opening never waits for the other end of a FIFO. A regular file blocks as
// usual afterwards (the fast path); a FIFO or a terminal stays without waiting,
// so that no read of it can hang the editor.
enum class Kind { kRegular, kFifo, kTerminal };

struct OpenKindCase {
  const char* name;
  Kind kind;
  mode_t mode;
  OpenMode opened;
  bool reads_wait;
};

void PrintTo(const OpenKindCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenKinds : public ::testing::TestWithParam<OpenKindCase> {
 protected:
  test::ScratchDir dir;
};

enum OpenOutcome { kOpenedAsExpected, kNotOpened, kOtherMode, kOtherWaiting, kReadDidNotFail };

// A terminal nobody types on: the path of its other end, whose master stays
// open (and silent) until the process ends.
std::string IdleTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const char* name = ptsname(master);
  return name ? name : "";
}

TEST_P(OpenKinds, OpenAtOnceAndWaitOnlyForTheDisk) {
  const OpenKindCase& c = GetParam();
  const std::string made = dir.path() + "/f";
  std::string path = made;
  if (c.kind == Kind::kFifo) {
    ASSERT_EQ(mkfifo(made.c_str(), 0600), 0);
  } else {
    dir.Write("f", "bytes");
  }
  ASSERT_EQ(chmod(made.c_str(), c.mode), 0);
  const int outcome = test::ExitCodeWithin(10, [&] {
    test::UnprivilegedWhileAlive guard(dir.path());
    if (c.kind == Kind::kTerminal) path = IdleTerminal();  // the user's own terminal
    FileTable files;
    if (path.empty() || !files.OpenBinary(path, 1)) return kNotOpened;
    if (files.Mode(1) != c.opened) return kOtherMode;
    const bool waits = (fcntl(files.Descriptor(1), F_GETFL) & O_NONBLOCK) == 0;
    if (waits != c.reads_wait) return kOtherWaiting;
    std::string page(512, '?');
    if (!c.reads_wait && files.ReadAt(1, 1, page)) return kReadDidNotFail;
    return kOpenedAsExpected;
  });
  EXPECT_EQ(outcome, kOpenedAsExpected)
      << "an open or read that hangs ends as " << test::kKilledByAlarm;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenKinds,
    ::testing::Values(OpenKindCase{"RegularFile", Kind::kRegular, 0666, OpenMode::kReadWrite, true},
                      OpenKindCase{"ReadOnlyFifo", Kind::kFifo, 0444, OpenMode::kReadOnly, false},
                      OpenKindCase{"WritableFifo", Kind::kFifo, 0666, OpenMode::kReadWrite, false},
                      OpenKindCase{"IdleTerminal", Kind::kTerminal, 0666, OpenMode::kReadWrite,
                                   false}),
    test::ByCaseName());

// A write the file size limit would cut off part of the way is refused whole.
TEST_F(FileServicesTest, AWritePastTheSizeLimitWritesNothing) {
  dir.Write("f", test::PatternBytes(1000));
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const sighandler_t old_signal = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = 1001;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const FileOutcome past = files.WriteAt(1, 991, std::string(20, 'X'));  // would end at 1010
  const int error = past.error().error;
  const size_t done = files.LastWriteDone();
  const FileOutcome within = files.WriteAt(1, 1, "AB");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_signal);
  EXPECT_FALSE(past);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(within);
  EXPECT_EQ(dir.Read("f"), "AB" + test::PatternBytes(1000).substr(2));
}

TEST(ProcessServicesTest, Environment) {
  unsetenv("TEMP");
  unsetenv("temp");
  setenv("TMPDIR", "/fallback", 1);
  EXPECT_EQ(EnvironmentValue("temp"), "/fallback");
  setenv("TEMP", "/upper", 1);
  EXPECT_EQ(EnvironmentValue("temp"), "/upper");
  EXPECT_EQ(EnvironmentValue("TeMp"), "/upper");
  unsetenv("TEMP");
  unsetenv("TMPDIR");
  EXPECT_EQ(EnvironmentValue("temp"), "");
  EXPECT_EQ(EnvironmentValue("HE_SURELY_UNSET_VARIABLE"), "");
}

TEST(ProcessServicesTest, ChangeDirectoryFailureKeepsTheDirectory) {
  char before[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  EXPECT_FALSE(ChangeDirectory("/no/such/directory/here"));
  EXPECT_FALSE(ChangeDirectory(""));
  char after[4096];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
}

}  // namespace
}  // namespace he
