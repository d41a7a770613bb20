// The rebuild beside other programs, other users and odd files: two editors at
// once in one directory, a user's own "HE.tmp", a kill -9, ACLs, extended
// attributes and owners that must come along, and a file that another program
// changes while the rebuild runs.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "editor/rebuild.h"
#include "files/file_layer.h"
#include "files/rebuild_file.h"
#include "support/child_process.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::kMiB;
using test::LayerGuard;
using test::Names;
using test::OpenWithoutTmpFile;
using test::PatternBytes;
using test::Real;
using test::Session;
using test::StartGate;
using test::StatOf;

const RebuildPlan kDeleteFirstByte{0, true, 1, 0};
const RebuildPlan kInsertFirstByte{0, true, 0, 1};
// Source and target alike within a page: the copy runs in the kernel, where
// the tests hook it.
constexpr size_t kCopyPage = 4096;
const RebuildPlan kDeleteFirstPage{0, true, kCopyPage, 0};
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

std::string Bytes(size_t n, unsigned char seed) {
  std::string s = PatternBytes(n);
  for (char& c : s) c = static_cast<char>(c ^ seed);
  return s;
}

// ---- Two editors in one directory --------------------------------------------

constexpr int kRoundsEach = 12;

// Inserts one byte at the start of `name` kRoundsEach times once `go` opens.
int EditInChild(const std::string& name, StartGate& go, bool without_tmpfile) {
  if (without_tmpfile) ActiveFileLayer().open = OpenWithoutTmpFile;
  FileTable files;
  if (!files.OpenBinary(name, kEditedFile)) return 2;
  if (!go.WaitInChild()) return 3;
  for (int round = 0; round < kRoundsEach; ++round)
    if (!RebuildFile(files, kEditedFile, name, kInsertFirstByte)) return 1;
  return 0;
}

TEST(RebuildSafetyTest, TwoEditorsInOneDirectoryKeepEachItsOwnFile) {
  for (bool without_tmpfile : {false, true}) {
    Session s;
    const std::string a = Bytes(4 * kMiB + 3, 0x00), b = Bytes(3 * kMiB + 1, 0x5A);
    s.Fixture("A.bin", a);
    s.Fixture("B.bin", b);
    StartGate go;
    ChildProcess first([&] { return EditInChild("A.bin", go, without_tmpfile); });
    ChildProcess second([&] { return EditInChild("B.bin", go, without_tmpfile); });
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    go.Open();  // both start at once
    for (ChildProcess* child : {&first, &second}) {
      const int status = child->Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << without_tmpfile;
    }
    const std::string zeros(kRoundsEach, '\0');
    EXPECT_TRUE(s.FileBytes("A.bin") == zeros + a) << without_tmpfile;
    EXPECT_TRUE(s.FileBytes("B.bin") == zeros + b) << without_tmpfile;
    EXPECT_EQ(Names(s.dir.path()), (std::set<std::string>{"A.bin", "B.bin"})) << without_tmpfile;
  }
}

// ---- Names the rebuild must leave alone ---------------------------------------

// A file of the user's own called "HE.tmp", or a link of that name, in the
// current directory and beside the file: untouched by any rebuild.
TEST(RebuildSafetyTest, AUsersHeTmpSurvives) {
  for (bool as_link : {false, true}) {
    Session s;
    const std::string old = PatternBytes(5000);
    s.Fixture("f.bin", old);
    s.Fixture("victim", "precious");
    fs::create_directory(s.dir.path() + "/sub");
    s.Fixture("sub/g.bin", old);
    for (const char* name : {"HE.tmp", "sub/HE.tmp"}) {
      if (as_link)
        fs::create_symlink(s.dir.path() + "/victim", s.dir.path() + "/" + name);
      else
        s.Fixture(name, "mine");
    }
    for (const char* name : {"f.bin", "sub/g.bin"}) {
      s.files.CloseFile(kEditedFile);
      s.Start(name);
      ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte)), "") << name;
      EXPECT_TRUE(s.FileBytes(name) == old.substr(1)) << name;
    }
    for (const char* name : {"HE.tmp", "sub/HE.tmp"}) {
      if (as_link) {
        EXPECT_TRUE(fs::is_symlink(s.dir.path() + "/" + name)) << name;
      } else {
        EXPECT_EQ(s.FileBytes(name), "mine") << name;
      }
    }
    EXPECT_EQ(s.FileBytes("victim"), "precious");
  }
}

// While the rebuild runs no new name appears in the current directory, nor
// beside the file where O_TMPFILE works; the fallback name beside the file is
// private. Afterwards both directories hold what they held before.
std::string g_cwd, g_file_dir;
std::set<std::string> g_cwd_seen, g_file_dir_seen;
mode_t g_fallback_mode = 0;

ssize_t CopyWhileLooking(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned f) {
  if (g_cwd_seen.empty()) {
    g_cwd_seen = Names(g_cwd);
    g_file_dir_seen = Names(g_file_dir);
    for (const std::string& name : g_file_dir_seen)
      if (name.find(".he-") != std::string::npos)
        g_fallback_mode = StatOf(g_file_dir + "/" + name).st_mode & 07777;
  }
  return Real().copy_file_range(in, in_off, out, out_off, n, f);
}

TEST(RebuildSafetyTest, NoNameAppearsInTheCurrentDirectory) {
  for (bool without_tmpfile : {false, true}) {
    Session s;
    const std::string old = PatternBytes(2 * kMiB);
    fs::create_directory(s.dir.path() + "/data");
    s.Fixture("data/f.bin", old);
    chmod((s.dir.path() + "/data/f.bin").c_str(), 0644);
    g_cwd = s.dir.path(), g_file_dir = s.dir.path() + "/data";
    g_cwd_seen.clear(), g_file_dir_seen.clear(), g_fallback_mode = 0;
    const std::set<std::string> cwd_before = Names(g_cwd);
    s.Start("data/f.bin");
    {
      LayerGuard guard;
      ActiveFileLayer().copy_file_range = CopyWhileLooking;
      if (without_tmpfile) ActiveFileLayer().open = OpenWithoutTmpFile;
      ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, kDeleteFirstPage)), "");
    }
    EXPECT_EQ(g_cwd_seen, cwd_before);
    if (without_tmpfile) {
      EXPECT_EQ(g_file_dir_seen.size(), 2u);
      EXPECT_EQ(g_fallback_mode, 0600u);
    } else {
      EXPECT_EQ(g_file_dir_seen, std::set<std::string>{"f.bin"});
    }
    EXPECT_EQ(Names(g_cwd), cwd_before);
    EXPECT_EQ(Names(g_file_dir), std::set<std::string>{"f.bin"});
    EXPECT_EQ(StatOf(g_file_dir + "/f.bin").st_mode & 07777, 0644u);
    EXPECT_TRUE(s.FileBytes("data/f.bin") == old.substr(kCopyPage));
  }
}

// A kill -9 in the middle leaves the old content and no name beside the file;
// without O_TMPFILE the name left behind is private.
struct KillCase {
  const char* what;
  void (*install)(FileLayer& layer);
  bool without_tmpfile;
};

const KillCase kKills[] = {
    {"in the copy",
     [](FileLayer& l) {
       l.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
         return raise(SIGKILL);
       };
     },
     false},
    {"at the flush, attributes already carried",
     [](FileLayer& l) { l.fsync = [](int) { return raise(SIGKILL); }; }, false},
    {"in the copy without O_TMPFILE",
     [](FileLayer& l) {
       l.open = OpenWithoutTmpFile;
       l.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
         return raise(SIGKILL);
       };
     },
     true},
};

TEST(RebuildSafetyTest, AKillLeavesNoNameBesideTheFile) {
  for (const KillCase& c : kKills) {
    Session s;
    const std::string old = PatternBytes(3 * kMiB);
    s.Fixture("f.bin", old);
    chmod((s.dir.path() + "/f.bin").c_str(), 0644);
    s.Start("f.bin");
    ChildProcess child([&] {
      c.install(ActiveFileLayer());
      RebuildMessage(RebuildFile(s.ed, kDeleteFirstPage));
      return 0;
    });
    ASSERT_TRUE(child.started());
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;
    EXPECT_TRUE(s.FileBytes("f.bin") == old) << c.what;
    std::set<std::string> left = Names(s.dir.path());
    left.erase("f.bin");
    if (!c.without_tmpfile) {
      EXPECT_TRUE(left.empty()) << c.what << ": " << *left.begin();
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << c.what;
    const std::string name = *left.begin();
    EXPECT_TRUE(name.starts_with(".f.bin.he-")) << name;
    EXPECT_EQ(StatOf(s.dir.path() + "/" + name).st_mode & 07777, 0600u) << c.what;
  }
}

// ---- Attributes that come along ----------------------------------------------

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                   kOtherEntry = 0x20;
constexpr uint32_t kNoId = UINT32_MAX;
constexpr uint32_t kNobody = 65534;

// An ACL in the kernel's own format (no libacl).
std::string AclValue(std::initializer_list<AclEntry> entries) {
  const uint32_t version = 2;
  std::string value(reinterpret_cast<const char*>(&version), sizeof version);
  for (const AclEntry& e : entries) value.append(reinterpret_cast<const char*>(&e), sizeof e);
  return value;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<" + std::string(strerror(errno)) + ">" : std::string(value, n);
}

// What getfacl prints for the file, when it is installed.
std::string GetFacl(const std::string& path) {
  const std::string command = "getfacl -cp '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  return pclose(pipe) == 0 ? out : "";
}

TEST(RebuildSafetyTest, ExtendedAttributesAndTheAclComeAlong) {
  Session s;
  const std::string old = PatternBytes(100000);
  const std::string path = s.dir.Write("f.bin", old);
  if (setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
  const std::string acl = AclValue({{kUserObj, 6, kNoId},
                                    {kUser, 6, kNobody},
                                    {kGroupObj, 4, kNoId},
                                    {kMask, 6, kNoId},
                                    {kOtherEntry, 0, kNoId}});
  if (setxattr(path.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here: " << strerror(errno);
  const std::string acl_before = Attribute(path, kAccessAcl);
  const std::string facl_before = GetFacl(path);
  const mode_t mode_before = StatOf(path).st_mode;
  s.Start("f.bin");
  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte)), "");
  EXPECT_TRUE(s.FileBytes("f.bin") == old.substr(1));
  EXPECT_EQ(Attribute(path, "user.note"), "kept");
  EXPECT_EQ(Attribute(path, kAccessAcl), acl_before);
  EXPECT_EQ(StatOf(path).st_mode, mode_before);
  if (facl_before.empty()) {
    std::printf("getfacl missing: compared the raw ACL only\n");
  } else {
    EXPECT_EQ(GetFacl(path), facl_before);
  }
}

// A default ACL of the directory grants a stranger access to new files; the
// rebuilt file must not gain it.
TEST(RebuildSafetyTest, TheDirectorysDefaultAclIsNotInherited) {
  Session s;
  const std::string old = PatternBytes(5000);
  const std::string path = s.dir.Write("f.bin", old);
  chmod(path.c_str(), 0640);
  const std::string acl = AclValue({{kUserObj, 7, kNoId},
                                    {kUser, 7, kNobody},
                                    {kGroupObj, 5, kNoId},
                                    {kMask, 7, kNoId},
                                    {kOtherEntry, 5, kNoId}});
  if (setxattr(s.dir.path().c_str(), kDefaultAcl, acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here: " << strerror(errno);
  s.Start("f.bin");
  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte)), "");
  EXPECT_EQ(Attribute(path, kAccessAcl), "<" + std::string(strerror(ENODATA)) + ">");
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
}

// An attribute that cannot be carried over refuses the rebuild; a trusted.*
// one the process may not set is left out.
struct AttributeCase {
  const char* what;
  const char* name;
  int error;
  const char* message;
};

const AttributeCase kAttributeCases[] = {
    {"a user attribute", "user.note", ENOSPC,
     "Kenmerk zetten mislukt (schijf vol): niets veranderd"},
    {"the ACL", kAccessAcl, EPERM, "Rechten zetten mislukt (geen recht): niets veranderd"},
    {"a security attribute", "security.note", EPERM,
     "Kenmerk zetten mislukt (geen recht): niets veranderd"},
    {"a trusted attribute", "trusted.note", EPERM, ""},
};

const AttributeCase* g_attribute_case = nullptr;

// The file seems to carry the case's attribute; setting it fails.
ssize_t ListOneAttribute(int, char* names, size_t size) {
  const size_t length = strlen(g_attribute_case->name) + 1;
  if (size == 0) return static_cast<ssize_t>(length);
  memcpy(names, g_attribute_case->name, length);
  return static_cast<ssize_t>(length);
}

int g_source_fd = -1;

// Only the edited file has the attribute; the new one not yet.
ssize_t GetAttribute(int fd, const char*, void* value, size_t size) {
  if (fd != g_source_fd) return errno = ENODATA, -1;
  const std::string v =
      std::string(g_attribute_case->name) == kAccessAcl
          ? AclValue({{kUserObj, 6, kNoId}, {kGroupObj, 4, kNoId}, {kOtherEntry, 4, kNoId}})
          : "v";
  if (size == 0) return static_cast<ssize_t>(v.size());
  memcpy(value, v.data(), v.size());
  return static_cast<ssize_t>(v.size());
}

int SetAttribute(int fd, const char* name, const void* value, size_t size, int flags) {
  if (std::string(name) == g_attribute_case->name) return errno = g_attribute_case->error, -1;
  return Real().fsetxattr(fd, name, value, size, flags);
}

TEST(RebuildSafetyTest, AnAttributeThatCannotComeAlongRefusesTheRebuild) {
  for (const AttributeCase& c : kAttributeCases) {
    Session s;
    const std::string old = PatternBytes(3000);
    s.Fixture("f.bin", old);
    s.Start("f.bin");
    g_attribute_case = &c;
    g_source_fd = s.files.Descriptor(kEditedFile);
    std::string message;
    {
      LayerGuard guard;
      ActiveFileLayer().flistxattr = ListOneAttribute;
      ActiveFileLayer().fgetxattr = GetAttribute;
      ActiveFileLayer().fsetxattr = SetAttribute;
      message = RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte));
    }
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_TRUE(s.FileBytes("f.bin") == (*c.message ? old : old.substr(1))) << c.what;
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"}) << c.what;
  }
}

// ---- Another user ------------------------------------------------------------

constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOwnerGroup = 5678;

struct OwnerCase {
  const char* what;
  uid_t file_owner;
  gid_t file_group;
  mode_t mode;
  bool member;  // the rebuilding user is in the file's group
  const char* message;
};

const OwnerCase kOwnerCases[] = {
    {"a group member rebuilds another's file", 1234, kOwnerGroup, 0664, true,
     "Eigenaar geven mislukt (geen recht): niets veranderd"},
    {"the owner's group is not one of the owner's", kOtherUser, kOwnerGroup, 0666, false,
     "Eigenaar geven mislukt (geen recht): niets veranderd"},
    {"the owner in the file's group keeps the set-group-id bit", kOtherUser, kOwnerGroup, 02664,
     true, ""},
};

TEST(RebuildSafetyTest, AnotherUserCannotTakeTheFileOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  for (const OwnerCase& c : kOwnerCases) {
    Session s;
    const std::string old = PatternBytes(4000);
    const std::string path = s.dir.Write("f.bin", old);
    chmod(s.dir.path().c_str(), 0777);
    ASSERT_EQ(chown(path.c_str(), c.file_owner, c.file_group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const struct stat before = StatOf(path);
    ChildProcess child([&](int report) {
      const gid_t groups[] = {kOwnerGroup};
      if (setgroups(c.member ? 1 : 0, groups) != 0 || setgid(kOtherUser) != 0 ||
          setuid(kOtherUser) != 0)
        return 2;
      s.files.CloseFile(kEditedFile);
      s.Start("f.bin");
      const std::string message = RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte));
      (void)!write(report, message.data(), message.size());
      return 0;
    });
    ASSERT_TRUE(child.started());
    const std::string message = child.Report();
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_ino == before.st_ino, *c.message != '\0') << c.what;
    EXPECT_TRUE(s.FileBytes("f.bin") == (*c.message ? old : old.substr(1))) << c.what;
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"}) << c.what;
  }
}

// ---- Another program changes the file -----------------------------------------

struct ChangeCase {
  const char* what;
  void (*change)(const std::string& path);
  const char* message;
};

std::string g_changed_path;
void (*g_change)(const std::string&) = nullptr;

ssize_t CopyAfterChange(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned f) {
  if (g_change != nullptr) std::exchange(g_change, nullptr)(g_changed_path);
  return Real().copy_file_range(in, in_off, out, out_off, n, f);
}

const ChangeCase kChanges[] = {
    {"bytes appended",
     [](const std::string& p) {
       FILE* f = fopen(p.c_str(), "ab");
       fputs("appended", f);
       fclose(f);
     },
     "Bestand intussen elders gewijzigd: niets veranderd"},
    {"bytes overwritten in place",
     [](const std::string& p) {
       FILE* f = fopen(p.c_str(), "r+b");
       fputs("new", f);
       fclose(f);
     },
     "Bestand intussen elders gewijzigd: niets veranderd"},
    {"the mode changed", [](const std::string& p) { chmod(p.c_str(), 0600); },
     "Bestand intussen elders gewijzigd: niets veranderd"},
    {"another file renamed over the name",
     [](const std::string& p) {
       FILE* f = fopen((p + ".other").c_str(), "wb");
       fputs("other", f);
       fclose(f);
       rename((p + ".other").c_str(), p.c_str());
     },
     "Naam wijst niet meer naar het bestand: niets veranderd"},
};

TEST(RebuildSafetyTest, AFileChangedMeanwhileIsNotReplaced) {
  for (const ChangeCase& c : kChanges) {
    Session s;
    const std::string path = s.dir.Write("f.bin", PatternBytes(2 * kMiB));
    s.Start("f.bin");
    g_changed_path = path;
    g_change = c.change;
    std::string message;
    std::string expected;
    {
      LayerGuard guard;
      ActiveFileLayer().copy_file_range = CopyAfterChange;
      message = RebuildMessage(RebuildFile(s.ed, kDeleteFirstPage));
    }
    EXPECT_EQ(message, c.message) << c.what;
    // What the other program made of the file is what the file holds.
    Session reference;
    const std::string changed = PatternBytes(2 * kMiB);
    const std::string copy = reference.dir.Write("f.bin", changed);
    c.change(copy);
    EXPECT_TRUE(s.FileBytes("f.bin") == reference.FileBytes("f.bin")) << c.what;
    EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{"f.bin"}) << c.what;
    EXPECT_TRUE(s.files.IsOpen(kEditedFile)) << c.what;
  }
}

// A name as long as a directory entry may be still gets a temporary name.
TEST(RebuildSafetyTest, ALongestNameStillWorksWithoutTmpFile) {
  Session s;
  const std::string name(255, 'n');
  const std::string old = PatternBytes(3000);
  s.Fixture(name, old);
  s.Start(name);
  LayerGuard guard;
  ActiveFileLayer().open = OpenWithoutTmpFile;
  ASSERT_EQ(RebuildMessage(RebuildFile(s.ed, kDeleteFirstByte)), "");
  EXPECT_TRUE(s.FileBytes(name) == old.substr(1));
  EXPECT_EQ(Names(s.dir.path()), std::set<std::string>{name});
}

}  // namespace
}  // namespace he
