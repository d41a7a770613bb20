#include "files/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

TEST_F(FileServicesTest, ReadAtFillsZerosPastTheEnd) {
  dir.Write("f", test::PatternBytes(1000));
  ASSERT_TRUE(files.OpenBinary(Path("f"), 1));
  std::string buf(512, 'x');
  files.ReadAt(1, 1000 - 100 + 1, buf);
  EXPECT_EQ(buf.substr(0, 100), test::PatternBytes(1000).substr(900));
  EXPECT_EQ(buf.substr(100), std::string(412, '\0'));
  files.ReadAt(1, 1001, buf);
  EXPECT_EQ(buf, std::string(512, '\0'));
  files.ReadAt(1, (1ull << 63) + 5, buf);  // beyond any offset the system has
  EXPECT_EQ(buf, std::string(512, '\0'));
  buf.assign(512, 'x');
  files.ReadAt(1, 0, buf);  // the last offset + 1, wrapped around
  EXPECT_EQ(buf, std::string(512, '\0'));
  EXPECT_EQ(buf.size(), 512u);
}

TEST_F(FileServicesTest, ReadOnAClosedNumberLeavesTheBuffer) {
  std::string buf(16, 'q');
  EXPECT_FALSE(files.ReadAt(3, 1, buf));
  EXPECT_EQ(buf, std::string(16, 'q'));
  EXPECT_EQ(files.FileLength(3), 0u);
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

TEST_F(FileServicesTest, OpeningRules) {
  dir.Write("a", "AAA");
  dir.Write("b", "BBB");
  ASSERT_TRUE(files.OpenBinary(Path("a"), 1));
  EXPECT_FALSE(files.OpenBinary(Path("b"), 1));  // already open: stays on its file
  std::string buf(3, ' ');
  files.ReadAt(1, 1, buf);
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

// Opening never waits for the other end of a FIFO, and leaves no descriptor
// in non-blocking mode behind.
struct OpenKindCase {
  const char* name;
  bool fifo;
  mode_t mode;
  OpenMode opened;
};

void PrintTo(const OpenKindCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenKinds : public ::testing::TestWithParam<OpenKindCase> {
 protected:
  test::ScratchDir dir;
};

enum OpenOutcome { kOpenedAsExpected, kNotOpened, kOtherMode, kStillNonBlocking };

TEST_P(OpenKinds, OpenAtOnceAndBlockAsUsual) {
  const std::string path = dir.path() + "/f";
  if (GetParam().fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else {
    dir.Write("f", "bytes");
  }
  ASSERT_EQ(chmod(path.c_str(), GetParam().mode), 0);
  const int outcome = test::ExitCodeWithin(10, [&] {
    test::UnprivilegedWhileAlive guard(dir.path());
    FileTable files;
    if (!files.OpenBinary(path, 1)) return kNotOpened;
    if (files.Mode(1) != GetParam().opened) return kOtherMode;
    if (fcntl(files.Descriptor(1), F_GETFL) & O_NONBLOCK) return kStillNonBlocking;
    return kOpenedAsExpected;
  });
  EXPECT_EQ(outcome, kOpenedAsExpected) << "an open that hangs ends as " << test::kKilledByAlarm;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenKinds,
    ::testing::Values(OpenKindCase{"RegularFile", false, 0666, OpenMode::kReadWrite},
                      OpenKindCase{"ReadOnlyFifo", true, 0444, OpenMode::kReadOnly},
                      OpenKindCase{"WritableFifo", true, 0666, OpenMode::kReadWrite}),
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
  const bool past = files.WriteAt(1, 991, std::string(20, 'X'));  // would end at 1010
  const int error = files.LastError();
  const size_t done = files.LastWriteDone();
  const bool within = files.WriteAt(1, 1, "AB");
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
