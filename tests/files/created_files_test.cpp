// A file the editor made for a missing name goes again only when nobody else
// can hold it: another program with a descriptor on it (a shell's
// "exec 3>>log.txt", a second editor) keeps it, and so does every case where
// that cannot be known. What the holder writes afterwards is in the file.
#include "files/created_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "app/command_keys.h"
#include "editor/main_loop.h"
#include "support/child_process.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::ChildProcess;
using test::Session;
using test::StartGate;

const std::string kTypo = "typo.bin";

// Whether this directory's file system grants leases at all: where it does
// not, every made file stays, and the removal cannot be shown.
bool LeasesGrantedIn(const std::string& dir) {
  const std::string probe = dir + "/lease-probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool granted = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  close(fd);
  unlink(probe.c_str());
  return granted;
}

struct HolderCase {
  const char* name;
  int flags;              // how the other program opened the file
  bool leave_at_o;        // the editor leaves it at o, else at the end
  std::string afterward;  // what the holder writes once the editor left it
};

const HolderCase kHolderCases[] = {
    {"AppendingShellAtTheEnd", O_WRONLY | O_APPEND, false, "line\n"},
    {"AppendingShellAtO", O_WRONLY | O_APPEND, true, "line\n"},
    {"ReaderAtTheEnd", O_RDONLY, false, ""},
    {"ReadWriterAtO", O_RDWR, true, "theirs"},
};

void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldFileTest : public ::testing::TestWithParam<HolderCase> {};

// The issue's own case: `he log.txt`, then `exec 3>>log.txt` in another
// shell, Escape, then `echo line >&3`: the line must be in log.txt.
TEST_P(HeldFileTest, IsKeptAndTakesWhatTheHolderWrites) {
  const HolderCase& c = GetParam();
  Session s;
  s.Fixture("other.bin", "other");
  StartGate gate;
  std::optional<ChildProcess> holder;
  s.console.on_wait = [&](int delivered) {
    if (delivered != 0) return;
    const std::string path = s.dir.path() + "/" + kTypo;
    holder.emplace([&](int report) {
      const int fd = open(path.c_str(), c.flags | O_CLOEXEC);
      if (fd < 0 || write(report, "h", 1) != 1) return 1;
      if (!gate.WaitInChild()) return 2;
      if (c.afterward.empty()) return 0;
      const auto written = write(fd, c.afterward.data(), c.afterward.size());
      return written == static_cast<ssize_t>(c.afterward.size()) ? 0 : 3;
    });
    ASSERT_EQ(holder->ReadReport(1), "h");
  };
  s.console.Type(keys::Down);
  if (c.leave_at_o) {
    s.console.Type("o");
    for (char ch : std::string("other.bin")) s.console.Type(std::string(1, ch));
    s.console.Type(keys::Enter);
  }
  s.Run(kTypo);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(s.dir.Exists(kTypo)) << "a file another program holds was removed";
  gate.Open();
  EXPECT_EQ(test::ExitCode(holder->Wait()), 0);
  EXPECT_EQ(test::Show(s.FileBytes(kTypo)), test::Show(c.afterward));
  EXPECT_EQ(s.FileBytes("other.bin"), "other");
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFileTest, ::testing::ValuesIn(kHolderCases),
                         test::ByCaseName());

// Once the other program let go, the file left empty goes as before.
TEST(HeldFileTest, GoesOnceTheHolderLetGo) {
  Session s;
  if (!LeasesGrantedIn(s.dir.path())) GTEST_SKIP() << "no leases on " << s.dir.path();
  s.console.on_wait = [&](int delivered) {
    if (delivered != 0) return;
    const int fd = open(kTypo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
  };
  s.console.Type(keys::Down);
  s.Run(kTypo);
  EXPECT_FALSE(s.dir.Exists(kTypo));
}

// A second editor opened the empty file while the first had it: the first
// leaves it there, and the second's F2 writes into the file under the name
// (not into one the name no longer leads to, "Naam wijst niet meer naar het
// bestand").
TEST(HeldFileTest, ASecondEditorOnTheEmptyFileCanStillSave) {
  Session first;
  test::ScriptedConsole console;
  TextScreen screen{console};
  FileTable files;
  Editor second{screen, files};
  first.console.on_wait = [&](int delivered) {
    if (delivered == 0) StartUp(second, kTypo);
  };
  first.console.Type(keys::Down);
  first.Run(kTypo);
  ASSERT_TRUE(first.dir.Exists(kTypo));
  console.Type({"e", "4", "1", keys::Enter, keys::F2});
  console.TypeShifted("J");
  console.TypeShifted("A");
  while (console.KeysLeft() > 0) MainLoopPass(second, CommandKeys());
  EXPECT_EQ(first.FileBytes(kTypo), "A");
  std::string status;
  for (int row = kStatusFirstRow; row <= kStatusLastRow; ++row)
    for (int col = kStatusCol; col <= kScreenCols; ++col)
      status += static_cast<char>(screen.ReadCellChar(row, col));
  EXPECT_EQ(status.find("Naam wijst"), std::string::npos) << status;
  files.CloseFile(0);
}

// Where it cannot be known that nobody else holds the file, it stays: no
// leases on this file system (EINVAL), someone has it open (EAGAIN), not the
// owner (EACCES), or someone broke the lease by opening it meanwhile.
struct UnknownCase {
  const char* name;
  int lease_errno;       // F_SETLEASE fails with it; 0: granted
  int lease_seen_after;  // what F_GETLEASE says before the unlink
};

const UnknownCase kUnknownCases[] = {
    {"NoLeasesOnTheFileSystem", EINVAL, F_WRLCK},
    {"SomeoneHasItOpen", EAGAIN, F_WRLCK},
    {"NotTheOwner", EACCES, F_WRLCK},
    {"LeaseBrokenByAnOpener", 0, F_UNLCK},
};

void PrintTo(const UnknownCase& c, std::ostream* os) {
  *os << c.name;
}

const UnknownCase* g_unknown = nullptr;

int FcntlOfUnknownCase(int fd, int command, int argument) {
  if (command == F_SETLEASE && argument == F_WRLCK && g_unknown->lease_errno != 0) {
    errno = g_unknown->lease_errno;
    return -1;
  }
  if (command == F_GETLEASE) {
    SystemFileLayer().fcntl(fd, command, argument);
    return g_unknown->lease_seen_after;
  }
  return SystemFileLayer().fcntl(fd, command, argument);
}

class UnknownHolderTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownHolderTest, KeepsTheFile) {
  Session s;
  test::LayerGuard guard;
  g_unknown = &GetParam();
  s.console.on_wait = [&](int delivered) {
    if (delivered == 0) ActiveFileLayer().fcntl = FcntlOfUnknownCase;
  };
  s.console.Type(keys::Down);
  s.Run(kTypo);
  EXPECT_TRUE(s.dir.Exists(kTypo));
  EXPECT_EQ(s.FileBytes(kTypo), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownHolderTest, ::testing::ValuesIn(kUnknownCases),
                         test::ByCaseName());

}  // namespace
}  // namespace he
