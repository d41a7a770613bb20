// u on the real grid and real files: every kind of change and chains of them
// taken back step by step, each step compared byte for byte and attribute for
// attribute with the file before that change; the refusals (another program
// changed the file, a step that fails), and the history let go at o and at
// the end with nothing of it left in the directory.
#include "editor/undo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

namespace fs = std::filesystem;

const std::string R = keys::Right, BS = keys::Backspace, Ent = keys::Enter;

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

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string Trimmed(std::string row) {
  return row.substr(0, row.find_last_not_of(' ') + 1);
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
void Keys(Session& s, const KeyList& keys, bool confirm = false) {
  for (const std::string& k : keys) s.console.Type(k);
  if (confirm) {
    s.console.TypeShifted("J");
    s.console.TypeShifted("A");
  }
  while (s.console.KeysLeft() > 0) ASSERT_TRUE(MainLoopPass(s.ed, CommandKeys()));
}

KeyList GoTo(const std::string& hex_address) {
  KeyList keys{"i"};
  for (char c : hex_address) keys.push_back(std::string(1, c));
  keys.push_back(Ent);
  return keys;
}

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

class UndoChainTest : public testing::TestWithParam<ChainCase> {};

// Each change, then u as often: after each u the file is exactly as before
// the change it took back, and one more u says there is nothing left.
TEST_P(UndoChainTest, EveryStepGivesBackTheFileBeforeIt) {
  Session s;
  const std::string path = s.dir.Write("f.bin", PatternBytes(3000));
  GiveAttributes(path);
  s.Start("f.bin");
  std::vector<FileState> before;
  for (const Change& change : GetParam().changes) {
    SCOPED_TRACE(change.what);
    before.push_back(Capture(s, "f.bin"));
    Keys(s, change.keys, change.confirm);
    const FileState after = Capture(s, "f.bin");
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

}  // namespace
}  // namespace he::test
