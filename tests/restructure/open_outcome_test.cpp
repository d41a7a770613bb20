// What an open leaves the user with: the name bar says when the file can only
// be read, whatever the cause; a name, and a text typed for a search, are
// shown cell by cell and never obeyed; a file made for a mistyped name goes
// again when it is left empty; a failure gives its true reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "editor/commands.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/unprivileged.h"

namespace he {
namespace {

using test::operator+;
using test::Session;

constexpr std::string_view kMark = " [alleen lezen]";
const std::string kName = "f.bin";

std::string NameBar(const Session& s) {
  std::string bar = s.Text(kFileNameRow, 2, 79);
  while (!bar.empty() && bar.back() == ' ') bar.pop_back();
  return bar;
}

// Sets or clears an inode flag (chattr +i, +a); false where the file system
// or the user cannot.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// One way a file ends up readable only. `arrange` makes the file named kName
// in dir so and returns why it could not, or nothing; `undo` lets the scratch
// directory go again.
struct ReadOnlyCause {
  const char* name;
  std::function<std::optional<std::string>(Session&, const std::string& dir)> arrange;
  std::function<void(const std::string& dir)> undo = [](const std::string&) {};
  bool unprivileged = false;  // the editor runs as nobody: root writes any file
};

const ReadOnlyCause kCauses[] = {
    {"OptionR",
     [](Session& s, const std::string& dir) -> std::optional<std::string> {
       s.dir.Write(dir + "/" + kName, "abc");
       s.ed.ReadOnly = true;
       return std::nullopt;
     }},
    {"NoWritePermission",
     [](Session& s, const std::string& dir) -> std::optional<std::string> {
       chmod(s.dir.Write(dir + "/" + kName, "abc").c_str(), 0444);
       return std::nullopt;
     },
     [](const std::string&) {}, true},
    {"Immutable",
     [](Session& s, const std::string& dir) -> std::optional<std::string> {
       const std::string path = s.dir.Write(dir + "/" + kName, "abc");
       if (!SetInodeFlag(path, FS_IMMUTABLE_FL, true)) return "chattr +i is not possible here";
       return std::nullopt;
     },
     [](const std::string& dir) { SetInodeFlag(dir + "/" + kName, FS_IMMUTABLE_FL, false); }},
    {"AppendOnly",
     [](Session& s, const std::string& dir) -> std::optional<std::string> {
       const std::string path = s.dir.Write(dir + "/" + kName, "abc");
       if (!SetInodeFlag(path, FS_APPEND_FL, true)) return "chattr +a is not possible here";
       return std::nullopt;
     },
     [](const std::string& dir) { SetInodeFlag(dir + "/" + kName, FS_APPEND_FL, false); }},
    {"ReadOnlyMount",
     [](Session& s, const std::string& dir) -> std::optional<std::string> {
       if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
         return "mounting a file system needs root";
       s.dir.Write(dir + "/" + kName, "abc");
       if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
         return "no read-only remount here";
       return std::nullopt;
     },
     [](const std::string& dir) { umount2(dir.c_str(), MNT_DETACH); }},
};

void PrintTo(const ReadOnlyCause& cause, std::ostream* os) {
  *os << cause.name;
}

class ReadOnlyMarkTest : public ::testing::TestWithParam<ReadOnlyCause> {};

// At start-up and at o alike; a writable file opened after it loses the mark
// unless -r put it there.
TEST_P(ReadOnlyMarkTest, TheNameBarSaysSo) {
  const ReadOnlyCause& cause = GetParam();
  Session s;
  const std::string dir = s.dir.path() + "/d";
  std::filesystem::create_directory(dir);
  if (const auto why = cause.arrange(s, dir)) {
    cause.undo(dir);
    GTEST_SKIP() << *why;
  }
  chmod(s.dir.Write("writable.bin", "xyz").c_str(), 0666);  // by nobody too
  const std::string name = "d/" + kName;
  {
    std::optional<test::UnprivilegedWhileAlive> nobody;
    if (cause.unprivileged) nobody.emplace(s.dir.path());
    s.Start(name);
    EXPECT_EQ(NameBar(s), name + std::string(kMark));
    EXPECT_EQ(s.files.Mode(kEditedFile), OpenMode::kReadOnly);

    TypeAnswer(s, "writable.bin");
    OpenOtherFile(s.ed);
    EXPECT_EQ(NameBar(s), s.ed.ReadOnly ? "writable.bin" + std::string(kMark) : "writable.bin");

    TypeAnswer(s, name);
    OpenOtherFile(s.ed);
    EXPECT_EQ(NameBar(s), name + std::string(kMark));
    s.files.CloseFile(kEditedFile);
  }
  cause.undo(dir);
}

INSTANTIATE_TEST_SUITE_P(Causes, ReadOnlyMarkTest, ::testing::ValuesIn(kCauses),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(ReadOnlyMarkTest, AWritableFileHasNone) {
  Session s;
  s.Fixture(kName, "abc");
  s.Start(kName);
  EXPECT_EQ(NameBar(s), kName);
  EXPECT_EQ(s.files.Mode(kEditedFile), OpenMode::kReadWrite);
}

// A name of 70 line feeds, a bell and an escape: each byte is one cell of the
// name bar, and nothing scrolls, beeps or moves.
TEST(ControlBytesInNamesTest, AreShownAndTheFrameStays) {
  Session s;
  const std::string name = std::string(70, '\n') + "\a\x1b[2Jx";
  s.Fixture(name, "abc");
  s.Run(name);  // up to the end of the script: start-up, one pass, the exit steps
  EXPECT_EQ(s.screen.ScrollCount(), 0u);
  EXPECT_EQ(s.console.beeps, 0);
  EXPECT_EQ(s.Text(kTitleRow), s.ed.texts.TitleText);
  EXPECT_EQ(s.Text(kFileNameRow), ' ' + name + std::string(79 - name.size(), ' '));
  for (int col = 1; col <= kScreenCols; ++col)
    EXPECT_EQ(s.AttrAt(kFileNameRow, col), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.Text(kKeyBarTopRow),
            s.ed.texts.KeyBarTop + std::string(80 - s.ed.texts.KeyBarTop.size(), ' '));
  EXPECT_EQ(s.Text(kKeyBarBottomRow),
            s.ed.texts.KeyBarBottom + std::string(80 - s.ed.texts.KeyBarBottom.size(), ' '));
  EXPECT_EQ(s.Text(kPageFirstRow, 1, 20), " 00000000000  61 62 ");
  EXPECT_EQ(s.Text(kSizeDecimalRow, kSizeDecimalCol, 8), " 3 bytes");
}

// The hexadecimal search's bytes come back as the hint of the next search:
// as cells, not as commands.
TEST(ControlBytesInNamesTest, TheSearchHintShowsItsBytesAsCells) {
  Session s;
  s.Fixture("f.bin", "abc");
  const std::string typed = "07 0A 1B 0D 08";
  s.console.Type("H");
  TypeAnswer(s, typed);
  s.console.Type("H");
  s.console.Type(keys::Escape);  // the key the hint waits for
  bool seen = false;
  s.console.on_wait = [&](int delivered) {
    if (delivered != 1 + static_cast<int>(typed.size()) + 1 + 1) return;
    seen = true;
    EXPECT_EQ(s.Text(kSearchRow, kSearchHintCol, 6), "\a\n\x1b\r\b ");
  };
  s.Run("f.bin");
  EXPECT_TRUE(seen);
  EXPECT_EQ(s.console.beeps, 0);
  EXPECT_EQ(s.screen.ScrollCount(), 0u);
  EXPECT_EQ(s.Text(kTitleRow), s.ed.texts.TitleText);
}

// --- a file made for a name that did not exist ---

ino_t InodeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void ConfirmShifted(Session& s) {
  s.console.TypeShifted("J");
  s.console.TypeShifted("A");
}

// What happens to "typo.bin", made by the editor, while it is open; the
// editor leaves it at the end or at o.
struct TypoCase {
  const char* name;
  bool leave_at_o;
  test::KeyList keys;                       // typed before the file is left
  std::function<void(Session&)> meanwhile;  // another program, before the first key
  bool kept;
  std::string bytes;  // what it holds when kept
};

const std::string Ent = keys::Enter;

const TypoCase kTypoCases[] = {
    {"LeftEmptyAtTheEnd", false, {}, nullptr, false, ""},
    {"LeftEmptyAtO", true, {}, nullptr, false, ""},
    {"MovedAboutAndSearched", false, {keys::PgDn, "A", "x", Ent, keys::Home}, nullptr, false, ""},
    {"WrittenByF2", false, {"e", "4", "1", Ent, keys::F2}, nullptr, true, std::string(1, 'A')},
    {"WrittenByF2ThenLeftAtO", true, {"e", "4", "1", Ent, keys::F2}, nullptr, true, "A"},
    {"WrittenByAnotherProgram",
     false,
     {},
     [](Session& s) { s.dir.Write("typo.bin", "theirs"); },
     true,
     "theirs"},
    {"EmptiedAgainByAnotherProgram",
     false,
     {},
     [](Session& s) {
       s.dir.Write("typo.bin", "theirs");
       s.dir.Write("typo.bin", "");
     },
     false,
     ""},
    {"NameGivenToAnotherEmptyFile",
     false,
     {},
     [](Session& s) {
       std::filesystem::remove(s.dir.path() + "/typo.bin");
       s.dir.Write("typo.bin", "");
     },
     true,
     ""},
    {"NameGivenToALink",
     false,
     {},
     [](Session& s) {
       std::filesystem::rename(s.dir.path() + "/typo.bin", s.dir.path() + "/moved.bin");
       std::filesystem::create_symlink("moved.bin", s.dir.path() + "/typo.bin");
     },
     true,
     ""},
};

void PrintTo(const TypoCase& c, std::ostream* os) {
  *os << c.name;
}

class TypoTest : public ::testing::TestWithParam<TypoCase> {};

TEST_P(TypoTest, AFileMadeForANameGoesOnlyWhileEmptyAndTheSame) {
  const TypoCase& c = GetParam();
  Session s;
  s.Fixture("other.bin", "other");
  for (const auto& key : c.keys) s.console.Type(key);
  if (c.keys.size() > 0 && c.keys.back() == keys::F2) ConfirmShifted(s);
  if (c.leave_at_o) {
    s.console.Type("o");
    TypeAnswer(s, "other.bin");
  }
  ino_t made = 0;
  s.console.on_wait = [&](int delivered) {
    if (delivered != 0) return;
    made = InodeOf(s.dir.path() + "/typo.bin");
    if (c.meanwhile) c.meanwhile(s);
  };
  s.console.Type(keys::Down);  // the key the last wait is for
  s.Run("typo.bin");
  EXPECT_NE(made, 0u);
  EXPECT_EQ(s.dir.Exists("typo.bin"), c.kept);
  if (c.kept) {
    EXPECT_EQ(s.FileBytes("typo.bin").substr(0, c.bytes.size()), c.bytes);
  }
  if (std::string(c.name) == "NameGivenToALink") {
    EXPECT_EQ(s.FileBytes("moved.bin"), "");
  }
  EXPECT_EQ(s.FileBytes("other.bin"), "other");
}

INSTANTIATE_TEST_SUITE_P(Cases, TypoTest, ::testing::ValuesIn(kTypoCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Only a file the editor made itself goes: one that was there, empty, stays;
// read-only, nothing is made at all.
TEST(TypoTest, AnEmptyFileThatWasThereStays) {
  Session s;
  s.Fixture("empty.bin", "");
  s.Run("empty.bin");
  EXPECT_TRUE(s.dir.Exists("empty.bin"));
}

// --- a file that cannot be made says why ---

struct CreateCase {
  const char* name;
  // Makes dir a place where no file can be made; returns why it could not.
  std::function<std::optional<std::string>(const std::string& dir)> arrange;
  std::function<void(const std::string& dir)> undo;
  bool unprivileged;
  const char* reason;
};

const CreateCase kCreateCases[] = {
    {"NoWritePermissionInTheDirectory",
     [](const std::string& dir) -> std::optional<std::string> {
       chmod(dir.c_str(), 0555);
       return std::nullopt;
     },
     [](const std::string& dir) { chmod(dir.c_str(), 0755); }, true, "geen toegang"},
    {"ReadOnlyMount",
     [](const std::string& dir) -> std::optional<std::string> {
       if (mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
         return "mounting a file system needs root";
       return std::nullopt;
     },
     [](const std::string& dir) { umount2(dir.c_str(), MNT_DETACH); }, false, "alleen-lezen"},
};

void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.name;
}

class CreateFailureTest : public ::testing::TestWithParam<CreateCase> {};

// At start-up and at o: the create's reason, not "ontbreekt", and nothing made.
TEST_P(CreateFailureTest, SaysWhy) {
  const CreateCase& c = GetParam();
  Session s;
  const std::string dir = s.dir.path() + "/d";
  std::filesystem::create_directory(dir);
  if (const auto why = c.arrange(dir)) {
    c.undo(dir);
    GTEST_SKIP() << *why;
  }
  const std::string expected = std::string("Openen mislukt (") + c.reason + "): geen bestand open";
  {
    std::optional<test::UnprivilegedWhileAlive> nobody;
    if (c.unprivileged) nobody.emplace(s.dir.path());
    s.Start("d/new.bin");
    EXPECT_EQ(TrimmedStatusRow(s), expected);
    EXPECT_FALSE(s.files.IsOpen(kEditedFile));
    TypeAnswer(s, "d/other.bin");
    OpenOtherFile(s.ed);
    EXPECT_EQ(TrimmedStatusRow(s), expected);
    EXPECT_FALSE(s.files.IsOpen(kEditedFile));
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/other.bin"));
  c.undo(dir);
}

INSTANTIATE_TEST_SUITE_P(Places, CreateFailureTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// --- a directory whose absolute path is longer than PATH_MAX ---

// Goes down into a chain of directories, relative step by step, until the
// absolute path is longer than PATH_MAX, and climbs out and removes them all
// at the end (a path that long is beyond remove_all).
class DeepDirectory {
 public:
  DeepDirectory() {
    const std::string step(200, 'd');
    for (int depth = 0; depth * (step.size() + 1) <= PATH_MAX; ++depth) {
      if (mkdir(step.c_str(), 0755) != 0 || chdir(step.c_str()) != 0) return;
      ++levels_;
    }
  }
  ~DeepDirectory() {
    unlink("f.bin");
    const std::string step(200, 'd');
    for (; levels_ > 0; --levels_)
      if (chdir("..") != 0 || rmdir(step.c_str()) != 0) return;
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;
  bool deep() const { return levels_ * 201 > PATH_MAX; }

 private:
  int levels_ = 0;
};

std::string ReadHere(const char* name) {
  std::string bytes;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  char buf[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<size_t>(got));
  if (fd >= 0) close(fd);
  return bytes;
}

void WriteHere(const char* name, const std::string& bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// v, t and a cut cannot find the file's real path there: they say so and
// change nothing; F2 of an edit, which needs no path, still writes.
TEST(DeepDirectoryTest, ARebuildSaysThePathIsTooLongToResolve) {
  struct Case {
    const char* what;
    test::KeyList keys;
    const char* message;
    char first_byte;
  };
  const char* kTooLong = "Pad niet te bepalen (naam te lang): niets veranderd";
  const Case cases[] = {
      {"v", {"v", "1", "0", Ent}, kTooLong, 'b'},
      {"t", {"t", "1", "0", Ent}, kTooLong, 'b'},
      {"a cut",
       test::KeyList{"e"} + test::Repeat(keys::Right, 20) +
           test::KeyList{keys::Backspace, Ent, keys::F2},
       kTooLong, 'b'},
      {"F2 of an edit", {"e", "4", "1", Ent, keys::F2}, "", 'A'},
  };
  const std::string bytes(3000, 'b');
  for (const Case& c : cases) {
    Session s;
    DeepDirectory deep;
    ASSERT_TRUE(deep.deep());
    WriteHere("f.bin", bytes);
    for (const auto& key : c.keys) s.console.Type(key);
    if (c.keys.back() == keys::F2) ConfirmShifted(s);
    s.Run("f.bin");
    EXPECT_EQ(TrimmedStatusRow(s), c.message) << c.what;
    const std::string now = ReadHere("f.bin");
    EXPECT_EQ(now.size(), bytes.size()) << c.what;
    EXPECT_EQ(now.substr(1), bytes.substr(1)) << c.what;
    EXPECT_EQ(now[0], c.first_byte) << c.what;
  }
}

}  // namespace
}  // namespace he
