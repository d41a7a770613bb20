// The rebuild: the new content for each kind of plan, what it keeps (mode,
// owner, links, holes), and that every failure leaves the file byte for byte
// as it was, still open, with a message and no temporary left.
#include "editor/rebuild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "files/termination_guard.h"
#include "support/child_process.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "terminal/signals.h"

namespace he {
namespace {

using test::ChildProcess;
using test::kMiB;
using test::LayerGuard;
using test::OpenWithoutTmpFile;

namespace fs = std::filesystem;
using test::PatternBytes;
using test::Real;
using test::Session;
using test::StatOf;

// `length` bytes of the file at `offset`, fewer where it ends.
std::string BytesAt(const std::string& path, uint64_t offset, size_t length) {
  std::string bytes(length, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// A name the rebuild gives its new file when it cannot leave it unnamed.
bool IsTemporaryName(const std::string& name) {
  return name.starts_with(".") && name.find(".he-") != std::string::npos;
}

// No temporary name and no "HE.tmp" left anywhere in the directory.
bool NoTemporaryLeft(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "HE.tmp" || IsTemporaryName(name)) return false;
  }
  return true;
}

// File number 1 still reads the old bytes through the name it was opened by.
void ExpectStillOpenOn(Session& s, const std::string& name, const std::string& old) {
  ASSERT_TRUE(s.files.IsOpen(kEditedFile));
  struct stat open_st = {};
  ASSERT_EQ(fstat(s.files.Descriptor(kEditedFile), &open_st), 0);
  const struct stat named = StatOf(s.dir.path() + "/" + name);
  EXPECT_EQ(open_st.st_ino, named.st_ino);
  std::string head(std::min<size_t>(old.size(), 4096), '?');
  ASSERT_TRUE(s.files.ReadAt(kEditedFile, 1, head));
  EXPECT_TRUE(head == old.substr(0, head.size()));
}

RebuildPlan DeleteFirstByte() {
  return RebuildPlan{0, true, 1, 0};
}

// Source and target alike within a page: the copy runs in the kernel.
constexpr size_t kPage = 4096;
RebuildPlan DeleteFirstPage() {
  return RebuildPlan{0, true, kPage, 0};
}

struct PlanCase {
  const char* what;
  size_t length;
  RebuildPlan plan;
  std::string (*expected)(const std::string& old);
};

const PlanCase kPlanCases[] = {
    {"truncate inside",
     5000,
     {1034, false, 0, 0},
     [](const std::string& o) { return o.substr(0, 1034); }},
    {"truncate to nothing",
     5000,
     {0, false, 0, 0},
     [](const std::string&) { return std::string(); }},
    {"lengthen by truncation",
     1030,
     {1034, false, 0, 0},
     [](const std::string& o) { return o + std::string(4, '\0'); }},
    {"delete the first byte",
     3 * kMiB + 7,
     {0, true, 1, 0},
     [](const std::string& o) { return o.substr(1); }},
    {"insert a gap",
     3 * kMiB,
     {512, true, 512, 512 + 2 * kMiB},
     [](const std::string& o) {
       return o.substr(0, 512) + std::string(2 * kMiB, '\0') + o.substr(512);
     }},
    {"a tail source at the end copies nothing",
     100,
     {100, true, 100, 900},
     [](const std::string& o) { return o; }},
    {"a head past the tail keeps its bytes",
     100,
     {80, true, 10, 5},
     [](const std::string& o) { return o.substr(0, 5) + o.substr(10); }},
    {"empty file", 0, {0, true, 0, 0}, [](const std::string&) { return std::string(); }},
};

TEST(RebuildTest, WritesThePlannedContentAndReopensIt) {
  for (const PlanCase& c : kPlanCases) {
    Session s;
    const std::string old = PatternBytes(c.length);
    s.Fixture("f.bin", old);
    s.Start("f.bin");
    EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, c.plan)), "") << c.what;
    const std::string expected = c.expected(old);
    const std::string now = s.FileBytes("f.bin");
    EXPECT_EQ(now.size(), expected.size()) << c.what;
    EXPECT_TRUE(now == expected) << c.what;
    EXPECT_EQ(s.files.FileLength(kEditedFile), expected.size()) << c.what;
    EXPECT_EQ(s.files.Mode(kEditedFile), OpenMode::kReadWrite);
    EXPECT_TRUE(NoTemporaryLeft(s.dir.path())) << c.what;
  }
}

TEST(RebuildTest, KeepsPermissionBitsAndOwner) {
  const mode_t kModes[] = {0600, 0640, 0755, 0604, 04755, 02750, 01777};
  for (mode_t mode : kModes) {
    Session s;
    const std::string path = s.dir.Write("f.bin", PatternBytes(2000));
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);  // after chown, which clears set-id bits
    s.Start("f.bin");
    ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "");
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(after.st_uid, 1234u);
      EXPECT_EQ(after.st_gid, 5678u);
    }
  }
}

TEST(RebuildTest, ASymbolicLinkStaysALinkToTheRebuiltFile) {
  Session s;
  fs::create_directory(s.dir.path() + "/real");
  const std::string old = PatternBytes(3000);
  s.dir.Write("real/target.bin", old);
  fs::create_symlink("real/target.bin", s.dir.path() + "/link.bin");
  s.Start("link.bin");
  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "");
  EXPECT_TRUE(fs::is_symlink(s.dir.path() + "/link.bin"));
  EXPECT_TRUE(s.FileBytes("real/target.bin") == old.substr(1));
  EXPECT_TRUE(NoTemporaryLeft(s.dir.path()));
  EXPECT_TRUE(NoTemporaryLeft(s.dir.path() + "/real"));
}

// A file that is itself called "HE.tmp" must not be removed as a stale
// temporary, neither by its own name nor through a link of that name.
TEST(RebuildTest, AFileCalledHeTmpIsNotRemovedAsStale) {
  for (bool through_link : {false, true}) {
    Session s;
    const std::string old = PatternBytes(4000);
    const std::string name = through_link ? "data.bin" : "HE.tmp";
    s.Fixture(name, old);
    if (through_link) fs::create_symlink("data.bin", s.dir.path() + "/HE.tmp");
    s.Start(through_link ? "HE.tmp" : name);
    ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "");
    EXPECT_TRUE(s.FileBytes(name) == old.substr(1));
    if (through_link) {
      EXPECT_TRUE(fs::is_symlink(s.dir.path() + "/HE.tmp"));
    }
    EXPECT_EQ(s.files.FileLength(kEditedFile), old.size() - 1);
  }
}

// A file or a link called "HE.tmp" is the user's: kept as it is, never
// written through.
TEST(RebuildTest, AFileOrLinkCalledHeTmpIsLeftAlone) {
  for (bool as_link : {false, true}) {
    Session s;
    const std::string old = PatternBytes(5000);
    s.Fixture("f.bin", old);
    s.Fixture("victim", "precious");
    if (as_link)
      fs::create_symlink("victim", s.dir.path() + "/HE.tmp");
    else
      s.Fixture("HE.tmp", std::string(9000, 'x'));
    s.Start("f.bin");
    ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "");
    EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(1));
    EXPECT_EQ(s.FileBytes("victim"), "precious");
    if (as_link) {
      EXPECT_TRUE(fs::is_symlink(s.dir.path() + "/HE.tmp"));
    } else {
      EXPECT_EQ(s.FileBytes("HE.tmp"), std::string(9000, 'x'));
    }
  }
}

// Inserted zeros and zeros past the old end stay holes; so do the source's.
TEST(RebuildTest, LeavesZerosAsHoles) {
  Session s;
  const std::string path = s.dir.Write("f.bin", PatternBytes(8192));
  s.Start("f.bin");
  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, RebuildPlan{4096, true, 4096, 4096 + 64 * kMiB})), "");
  struct stat st = StatOf(path);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 8192 + 64 * kMiB);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1 * kMiB);

  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, RebuildPlan{0, true, 1, 0})),
            "");  // the source is sparse now
  st = StatOf(path);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 8191 + 64 * kMiB);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1 * kMiB);
  // Only the two ends hold data; the 64 MiB of zeros between them are not
  // read into memory (slow under the sanitizers) to look at those.
  const std::string old = PatternBytes(8192);
  EXPECT_TRUE(BytesAt(path, 0, 4095) == old.substr(1, 4095));
  EXPECT_TRUE(BytesAt(path, static_cast<uint64_t>(st.st_size) - 4096, 4096) == old.substr(4096));
}

TEST(RebuildTest, RefusesWhatItCannotRebuild) {
  {
    Session s;
    s.Start("");
    EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())),
              "Geen bestand geopend: niets veranderd");
  }
  {
    Session s;
    ASSERT_EQ(mkfifo((s.dir.path() + "/pipe").c_str(), 0600), 0);
    s.Start("pipe");
    ASSERT_TRUE(s.files.IsOpen(kEditedFile));
    EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())),
              "Geen gewoon bestand: niets veranderd");
    EXPECT_TRUE(NoTemporaryLeft(s.dir.path()));
  }
  {
    // The name was given to another file after opening: rebuilding would
    // replace that other file with content it never had.
    Session s;
    s.Fixture("f.bin", PatternBytes(100));
    s.Start("f.bin");
    fs::rename(s.dir.path() + "/f.bin", s.dir.path() + "/moved.bin");
    s.Fixture("f.bin", "other");
    EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())),
              "Naam wijst niet meer naar het bestand: niets veranderd");
    EXPECT_EQ(s.FileBytes("f.bin"), "other");
    EXPECT_TRUE(s.FileBytes("moved.bin") == PatternBytes(100));
  }
}

// The caller's read of the file is where the check starts: a change made
// after that read and before the rebuild starts is caught as one made during it.
TEST(RebuildTest, RefusesAFileNoLongerAsTheCallerReadIt) {
  Session s;
  const std::string old = PatternBytes(100);
  const std::string path = s.dir.Write("f.bin", old);
  s.Start("f.bin");
  const std::optional<FileStamp> read = s.files.Stamp(kEditedFile);
  ASSERT_TRUE(read);
  const timespec long_ago[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
  RebuildPlan plan = DeleteFirstByte();
  plan.read_as = read;
  EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, plan)),
            "Bestand intussen elders gewijzigd: niets veranderd");
  EXPECT_TRUE(s.FileBytes("f.bin") == old);
  EXPECT_TRUE(NoTemporaryLeft(s.dir.path()));
  plan.read_as = s.files.Stamp(kEditedFile);  // read again: now it goes
  EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, plan)), "");
  EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(1));
}

// A file that could only be opened for reading is left alone.
TEST(RebuildTest, RefusesAFileOpenedReadOnly) {
  {
    // A kernel attribute without a write operation refuses writing even root.
    Session s;
    s.Start("/sys/kernel/uevent_seqnum");
    if (s.files.Mode(kEditedFile) == OpenMode::kReadOnly) {
      EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())),
                "Bestand is alleen-lezen: niets veranderd");
      EXPECT_TRUE(NoTemporaryLeft(s.dir.path()));
    } else if (geteuid() == 0) {
      GTEST_SKIP() << "no file here that root can only read";
    }
  }
  if (geteuid() == 0) return;  // root opens a file of mode 0444 for writing
  Session s;
  const std::string old = PatternBytes(100);
  const std::string path = s.dir.Write("f.bin", old);
  chmod(path.c_str(), 0444);
  s.Start("f.bin");
  ASSERT_EQ(s.files.Mode(kEditedFile), OpenMode::kReadOnly);
  EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())),
            "Bestand is alleen-lezen: niets veranderd");
  EXPECT_TRUE(s.FileBytes("f.bin") == old);
}

// ---- Failures injected into the system calls -------------------------------

bool IsTemporaryPath(const char* path) {
  return IsTemporaryName(fs::path(path).filename().string());
}

bool IsTmpFileOpen(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

int g_calls = 0;  // calls of the faulty function so far

template <int kError>
ssize_t FailingCopy(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = kError;
  return -1;
}

struct FaultCase {
  const char* what;
  void (*install)(FileLayer& layer);
  const char* message;
};

const FaultCase kFaults[] = {
    {"the new file cannot be created",
     [](FileLayer& l) {
       l.open = [](const char* p, int f, mode_t m) {
         if (IsTmpFileOpen(f)) return errno = EACCES, -1;
         return Real().open(p, f, m);
       };
     },
     "Aanmaken kopie mislukt (geen toegang): niets veranderd"},
    {"without O_TMPFILE the fresh name cannot be created",
     [](FileLayer& l) {
       l.open = [](const char* p, int f, mode_t m) {
         if (IsTemporaryPath(p) && (f & O_CREAT)) return errno = EACCES, -1;
         return OpenWithoutTmpFile(p, f, m);
       };
     },
     "Aanmaken kopie mislukt (geen toegang): niets veranderd"},
    {"every fresh name is taken",
     [](FileLayer& l) {
       l.open = [](const char* p, int f, mode_t m) {
         if (IsTemporaryPath(p) && (f & O_CREAT)) return errno = EEXIST, -1;
         return OpenWithoutTmpFile(p, f, m);
       };
     },
     "Aanmaken kopie mislukt (bestaat al): niets veranderd"},
    {"the disk fills up in a kernel copy",
     [](FileLayer& l) { l.copy_file_range = FailingCopy<ENOSPC>; },
     "Schrijven mislukt (schijf vol): niets veranderd"},
    {"the quota is reached", [](FileLayer& l) { l.copy_file_range = FailingCopy<EDQUOT>; },
     "Schrijven mislukt (quotum vol): niets veranderd"},
    {"a kernel copy meets a bad sector", [](FileLayer& l) { l.copy_file_range = FailingCopy<EIO>; },
     "Kopie maken mislukt (I/O-fout): niets veranderd"},
    {"the disk fills up after a short write",
     [](FileLayer& l) {
       l.copy_file_range = FailingCopy<ENOSYS>;
       l.pwrite = [](int fd, const void* d, size_t n, off_t o) -> ssize_t {
         if (++g_calls == 2) return Real().pwrite(fd, d, n / 2, o);
         if (g_calls > 2) return errno = ENOSPC, -1;
         return Real().pwrite(fd, d, n, o);
       };
     },
     "Schrijven mislukt (schijf vol): niets veranderd"},
    {"a read error",
     [](FileLayer& l) {
       l.copy_file_range = FailingCopy<EXDEV>;
       l.pread = [](int fd, void* d, size_t n, off_t o) -> ssize_t {
         if (++g_calls == 2) return errno = EIO, -1;
         return Real().pread(fd, d, n, o);
       };
     },
     "Lezen bestand mislukt (I/O-fout): niets veranderd"},
    {"the file gets shorter during the copy",
     [](FileLayer& l) {
       l.copy_file_range = FailingCopy<EINVAL>;
       l.pread = [](int, void*, size_t, off_t) -> ssize_t { return 0; };
     },
     "Lezen bestand mislukt (ingekort): niets veranderd"},
    {"the length is too large",
     [](FileLayer& l) { l.ftruncate = [](int, off_t) { return errno = EFBIG, -1; }; },
     "Schrijven mislukt (te groot): niets veranderd"},
    {"the mode cannot be set",
     [](FileLayer& l) { l.fchmod = [](int, mode_t) { return errno = EPERM, -1; }; },
     "Rechten zetten mislukt (geen recht): niets veranderd"},
    {"the flush fails", [](FileLayer& l) { l.fsync = [](int) { return errno = EIO, -1; }; },
     "Opslaan mislukt (I/O-fout): niets veranderd"},
    {"the flush fails without O_TMPFILE",
     [](FileLayer& l) {
       l.open = OpenWithoutTmpFile;
       l.fsync = [](int) { return errno = EIO, -1; };
     },
     "Opslaan mislukt (I/O-fout): niets veranderd"},
    {"the new file cannot be named",
     [](FileLayer& l) {
       l.linkat = [](int, const char*, int, const char*, int) { return errno = ENOSPC, -1; };
     },
     "Vervangen mislukt (schijf vol): niets veranderd"},
    {"the rename is refused",
     [](FileLayer& l) { l.rename = [](const char*, const char*) { return errno = EACCES, -1; }; },
     "Vervangen mislukt (geen toegang): niets veranderd"},
    {"the rename meets another file system (a bind mount)",
     [](FileLayer& l) { l.rename = [](const char*, const char*) { return errno = EXDEV, -1; }; },
     "Vervangen mislukt (ander volume): niets veranderd"},
    {"the rename is refused without O_TMPFILE",
     [](FileLayer& l) {
       l.open = OpenWithoutTmpFile;
       l.rename = [](const char*, const char*) { return errno = EACCES, -1; };
     },
     "Vervangen mislukt (geen toegang): niets veranderd"},
};

// ---- The short window ---------------------------------------------------------

// The calls a rebuild makes, in order, by the names of the layer's entries.
std::vector<std::string> g_log;

template <auto kEntry, const char* kName, typename... Args>
auto Logged(Args... args) {
  g_log.push_back(kName);
  return (Real().*kEntry)(args...);
}

constexpr char kLstat[] = "lstat", kFstat[] = "fstat", kLink[] = "linkat", kRename[] = "rename",
               kFsync[] = "fsync", kIoctl[] = "ioctl";

void LogCalls(FileLayer& layer) {
  layer.lstat = Logged<&FileLayer::lstat, kLstat, const char*, struct stat*>;
  layer.fstat = Logged<&FileLayer::fstat, kFstat, int, struct stat*>;
  layer.linkat = Logged<&FileLayer::linkat, kLink, int, const char*, int, const char*, int>;
  layer.rename = Logged<&FileLayer::rename, kRename, const char*, const char*>;
  layer.fsync = Logged<&FileLayer::fsync, kFsync, int>;
  layer.ioctl = Logged<&FileLayer::ioctl, kIoctl, int, unsigned long, void*>;
}

// From the last look at the file to the rename only the link to a name made
// beforehand, with or without O_TMPFILE: a kill can land nowhere else.
TEST(RebuildTest, OnlyTheLinkStandsBetweenTheLastCheckAndTheRename) {
  for (const bool tmpfile : {true, false}) {
    Session s;
    s.Fixture("f.bin", PatternBytes(10000));
    s.Start("f.bin");
    std::vector<std::string> log;
    {
      LayerGuard guard;
      LogCalls(ActiveFileLayer());
      if (!tmpfile) ActiveFileLayer().open = OpenWithoutTmpFile;
      g_log.clear();
      EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "") << tmpfile;
      log = g_log;
    }
    const auto rename = std::find(log.begin(), log.end(), kRename);
    ASSERT_NE(rename, log.end()) << tmpfile;
    const auto last_check =
        std::find_if(std::make_reverse_iterator(rename), log.rend(),
                     [](const std::string& call) { return call == kLstat || call == kFstat; });
    ASSERT_NE(last_check, log.rend()) << tmpfile;
    const std::vector<std::string> between(last_check.base(), rename);
    EXPECT_EQ(between, tmpfile ? std::vector<std::string>{kLink} : std::vector<std::string>{})
        << tmpfile;
  }
}

TEST(RebuildFailureTest, LeavesTheFileAsItWasWithAMessage) {
  for (const FaultCase& c : kFaults) {
    Session s;
    const std::string old = PatternBytes(2 * kMiB + 300);
    s.Fixture("f.bin", old);
    s.Fixture("victim", "precious");
    s.Start("f.bin");
    std::string message;
    {
      LayerGuard guard;
      g_calls = 0;
      c.install(ActiveFileLayer());
      message = RebuildMessage(RebuildFile(s.ed, DeleteFirstPage()));
    }
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_TRUE(s.FileBytes("f.bin") == old) << c.what;
    ExpectStillOpenOn(s, "f.bin", old);
    EXPECT_EQ(s.FileBytes("victim"), "precious") << c.what;
    EXPECT_TRUE(NoTemporaryLeft(s.dir.path())) << c.what;
  }
}

// A current directory on another file system plays no part: the new file
// lives beside the edited one and nothing appears in the current directory.
TEST(RebuildTest, ReplacesAcrossRealFileSystems) {
  Session s;
  const std::string old = PatternBytes(kMiB + 5);
  const std::string path = s.dir.Write("f.bin", old);
  struct stat shm = {};
  if (stat("/dev/shm", &shm) != 0 || shm.st_dev == StatOf(path).st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // Its mode bits say little: a container or a hardened system may mount it
  // read-only or keep users out, so only making the directory tells.
  char tmpl[] = "/dev/shm/he-rebuild-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    GTEST_SKIP() << "cannot make a directory in /dev/shm (" << std::strerror(errno) << ")";
  const std::string elsewhere = tmpl;
  fs::current_path(elsewhere);
  s.Start(path);
  const std::string message = RebuildMessage(RebuildFile(s.ed, DeleteFirstByte()));
  const bool clean = fs::is_empty(elsewhere) && NoTemporaryLeft(s.dir.path());
  fs::current_path(s.dir.path());
  fs::remove_all(elsewhere);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(1));
  EXPECT_TRUE(clean);
}

TEST(RebuildTest, AReadOnlyCurrentDirectoryPlaysNoPart) {
  Session s;
  const std::string old = PatternBytes(5000);
  const std::string path = s.dir.Write("f.bin", old);
  fs::create_directory(s.dir.path() + "/ro");
  chmod((s.dir.path() + "/ro").c_str(), 0555);
  fs::current_path(s.dir.path() + "/ro");
  s.Start(path);
  EXPECT_EQ(RebuildMessage(RebuildFile(s.ed, DeleteFirstByte())), "");
  fs::current_path(s.dir.path());
  EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(1));
  EXPECT_TRUE(fs::is_empty(s.dir.path() + "/ro"));
}

// A real full disk: a file-size limit in a child process stops the copy.
TEST(RebuildFailureTest, FileSizeLimitStopsTheCopyCleanly) {
  Session s;
  const std::string old = PatternBytes(4 * kMiB);
  s.Fixture("f.bin", old);
  s.Start("f.bin");
  ChildProcess child([&](int report_fd) {
    InstallSignalHandlers();  // as the program starts: SIGXFSZ ignored
    const struct rlimit limit = {kMiB, kMiB};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = RebuildMessage(RebuildFile(s.ed, DeleteFirstByte()));
    const bool still_open = s.files.IsOpen(kEditedFile);
    const std::string report = message + (still_open ? "|open" : "|closed");
    (void)!write(report_fd, report.data(), report.size());
    return 0;
  });
  ASSERT_TRUE(child.started());
  const std::string report = child.Report();
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status)) << "the size signal killed the rebuild";
  EXPECT_EQ(report, "Schrijven mislukt (te groot): niets veranderd|open");
  EXPECT_TRUE(s.FileBytes("f.bin") == old);
  EXPECT_TRUE(NoTemporaryLeft(s.dir.path()));
}

// Ctrl+C, SIGTERM or SIGHUP in the middle of the copy end the process only
// once the new content has taken the file's name.
TEST(RebuildTest, ATerminationSignalWaitsForTheEndOfTheRebuild) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    Session s;
    const std::string old = PatternBytes(2 * kMiB);
    s.Fixture("f.bin", old);
    s.Start("f.bin");
    ChildProcess child([&] {
      static int pending;
      pending = signal_number;
      InstallSignalHandlers();
      SetTerminationGuardHooks({&EnterSafeSection, &LeaveSafeSection});
      ActiveFileLayer().copy_file_range = [](int in, off_t* in_off, int out, off_t* out_off,
                                             size_t n, unsigned flags) {
        if (pending != 0) raise(pending), pending = 0;
        return Real().copy_file_range(in, in_off, out, out_off, n, flags);
      };
      RebuildMessage(RebuildFile(s.ed, DeleteFirstPage()));
      return 0;  // not reached: the signal ends the process at the guard's end
    });
    ASSERT_TRUE(child.started());
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number) << signal_number;
    EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(kPage)) << signal_number;
    EXPECT_TRUE(NoTemporaryLeft(s.dir.path())) << signal_number;
  }
}

}  // namespace
}  // namespace he
