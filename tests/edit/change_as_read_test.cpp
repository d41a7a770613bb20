// Every change made from the page shown (the page write, the cut at a mark,
// delete and insert) is checked against the file as the page was read: another
// process that rewrites the same file while the editor waits for the last key
// makes the command refuse with the page write's message and change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "editor/commands.h"
#include "screen/keys.h"
#include "support/child_process.h"
#include "support/key_letters.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

const std::string kFile5000 = PatternBytes(5000);
constexpr const char* kChangedSinceReadText = "Bestand intussen veranderd: niets geschreven";
constexpr int kMarkOffset = 10;  // 22 nibbles right on page 1024, then Backspace

// Runs `change` on `path` in a process of its own, as another program would.
void InOtherProcess(void (*change)(const char* path), const std::string& path) {
  test::ChildProcess child([&] {
    change(path.c_str());
    return 0;
  });
  ASSERT_TRUE(child.started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// `head -c 100 ... > f.bin`: the same inode, truncated and written anew.
void RewriteShorter(const char* path) {
  const int fd = open(path, O_WRONLY | O_TRUNC);
  const std::string bytes(100, 'R');
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != 100) _exit(1);
  close(fd);
}

void AppendTail(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND);
  if (fd < 0 || write(fd, "tail", 4) != 4) _exit(1);
  close(fd);
}

// Three bytes of the shown page overwritten, and the modification time put
// back as it was: only the page's bytes tell.
void OverwritePageKeepingTheTime(const char* path) {
  const int fd = open(path, O_WRONLY);
  struct stat before = {};
  if (fd < 0 || fstat(fd, &before) != 0 || pwrite(fd, "NEW", 3, 1030) != 3) _exit(1);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  if (futimens(fd, times) != 0) _exit(1);
  close(fd);
}

struct OtherProgram {
  const char* name;
  void (*change)(const char* path);
};

const OtherProgram kOtherPrograms[] = {
    {"RewritesTheSameInodeShorter", RewriteShorter},
    {"Appends", AppendTail},
    {"OverwritesThePageKeepingTheTime", OverwritePageKeepingTheTime},
};

// The keys of a command on page 1024, all but the last; the other program
// runs while the editor waits for the last.
struct Command {
  const char* name;
  KeyList keys;
  bool last_shifted;
  std::string last;
  bool cut;  // the command is the cut at a mark: the mark stays for another try
};

const Command kCommands[] = {
    {"CutAtMark", KeyList{keys::PgDn, keys::PgDn, "e"} + Repeat(R, 22) + KeyList{BS, Ent, keys::F2},
     true, "A", true},
    {"Delete", {keys::PgDn, keys::PgDn, "v", "1", "0"}, false, Ent, false},
    {"Insert", {keys::PgDn, keys::PgDn, "t", "1", "0"}, false, Ent, false},
};

struct AsReadCase {
  Command command;
  OtherProgram other;
};

void PrintTo(const AsReadCase& c, std::ostream* os) {
  *os << c.command.name << "_" << c.other.name;
}

class ChangeAsRead : public ::testing::TestWithParam<AsReadCase> {};

TEST_P(ChangeAsRead, RefusesWhenAnotherProcessRewroteTheFile) {
  const AsReadCase& c = GetParam();
  Session s;
  const std::string path = s.dir.Write("f.bin", kFile5000);
  for (const std::string& key : c.command.keys) s.console.Type(key);
  if (c.command.cut) s.console.TypeShifted("J");
  s.console.Type(c.command.last, c.command.last_shifted);
  s.console.on_wait = [&](int) {
    if (s.console.KeysLeft() == 1) InOtherProcess(c.other.change, path);
  };
  s.Run("f.bin");

  Session reference;  // what the other program alone makes of the file
  const std::string copy = reference.dir.Write("f.bin", kFile5000);
  InOtherProcess(c.other.change, copy);
  EXPECT_TRUE(s.FileBytes("f.bin") == reference.FileBytes("f.bin"));
  EXPECT_EQ(s.Text(kPromptRow, kStatusCol, std::strlen(kChangedSinceReadText)),
            kChangedSinceReadText);
  if (c.command.cut) {
    EXPECT_EQ(s.ed.mark.TruncateOffset, kMarkOffset);
  }
  EXPECT_EQ(s.console.KeysLeft(), 0u);
}

std::vector<AsReadCase> AllCases() {
  std::vector<AsReadCase> cases;
  for (const Command& command : kCommands)
    for (const OtherProgram& other : kOtherPrograms) cases.push_back({command, other});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, ChangeAsRead, ::testing::ValuesIn(AllCases()),
                         [](const auto& instance) {
                           return std::string(instance.param.command.name) + "_" +
                                  instance.param.other.name;
                         });

// Without another program each command goes through: the check refuses only
// what changed.
TEST(ChangeAsReadTest, EachCommandGoesThroughWhenNothingChanged) {
  for (const Command& command : kCommands) {
    Session s;
    s.Fixture("f.bin", kFile5000);
    for (const std::string& key : command.keys) s.console.Type(key);
    if (command.cut) s.console.TypeShifted("J");
    s.console.Type(command.last, command.last_shifted);
    s.Run("f.bin");
    EXPECT_NE(s.FileBytes("f.bin"), kFile5000) << command.name;
    EXPECT_EQ(s.Text(kPromptRow, kStatusCol, std::strlen(kChangedSinceReadText)),
              std::string(std::strlen(kChangedSinceReadText), ' '))
        << command.name;
  }
}

}  // namespace
}  // namespace he::test
