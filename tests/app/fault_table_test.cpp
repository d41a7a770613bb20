// The fault table: every main scenario of a session is run once to count the
// calls it makes through the file layer, then again and again, failing the
// 1st, 2nd, ... nth call of each kind with each error that call can give (or
// making a read or write stop short), as SQLite's I/O-error tests do. After
// every run the file is the old one or the new one, byte for byte and
// attribute for attribute, nothing is left beside it, the editor went on to
// its next key, and the screen tells the truth: the reason of the failure
// whenever the command did not do all it was asked, nothing new where it did
// (a call interrupted by a signal, or stopped short, is carried on).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "editor/reason_text.h"
#include "editor/screen_layout.h"
#include "files/file_layer.h"
#include "files/rebuild_file.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

constexpr auto kCalls = FileCalls();
constexpr size_t kCallCount = std::tuple_size_v<decltype(kCalls)>;

template <size_t... I>
constexpr size_t IndexOf(std::string_view name, std::index_sequence<I...>) {
  size_t found = kCallCount;
  ((std::get<I>(kCalls).name == name ? (found = I) : 0), ...);
  return found;
}
constexpr size_t IndexOf(std::string_view name) {
  return IndexOf(name, std::make_index_sequence<kCallCount>());
}

// Not an errno: the call does half of what it was asked and says so.
constexpr int kShort = -1;

// The errors each call can give where the editor makes it (its manual page's
// list, less those that mean a bad argument). Answers that are no failure
// (ENXIO from SEEK_DATA past the data, ENODATA for a missing attribute, ENOTSUP
// from a file system without attributes, ENOTTY or EOPNOTSUPP from one without
// inode flags) are left out: the program acts on them as answers, and a file
// system gives them for the old file and the new one alike.
const std::map<std::string_view, std::vector<int>>& ErrorsByCall() {
  static const std::map<std::string_view, std::vector<int>> errors = {
      {"open", {EACCES, EIO, EINTR, EMFILE, ENOSPC, ENOMEM}},
      {"close", {EIO, EINTR}},
      {"dup", {EMFILE}},
      {"pread", {EIO, EINTR, kShort}},
      {"read", {EIO, EINTR}},
      {"pwrite", {EIO, ENOSPC, EDQUOT, EFBIG, EINTR, kShort}},
      {"copy_file_range", {EIO, ENOSPC, EDQUOT, EXDEV, EOPNOTSUPP, EINTR, ENOMEM, kShort}},
      {"lseek", {EIO, EINVAL}},
      {"fadvise", {EINVAL, ESPIPE}},
      {"sync_file_range", {EIO, ENOSPC, EINVAL}},
      {"ftruncate", {EIO, EFBIG, EINTR, EPERM}},
      {"fdatasync", {EIO, ENOSPC, EDQUOT}},
      {"fsync", {EIO, ENOSPC, EDQUOT}},
      {"fchmod", {EPERM, EIO, EROFS}},
      {"fchown", {EPERM, EIO}},
      {"fstat", {EIO, ENOMEM, EOVERFLOW}},
      {"fcntl", {EINVAL}},
      {"ioctl", {EIO, EPERM}},
      {"stat", {EIO, EACCES, ENOMEM}},
      {"lstat", {EIO, EACCES, ENOMEM}},
      {"linkat", {EIO, ENOSPC, EDQUOT, EPERM, EMLINK, EEXIST}},
      {"rename", {EIO, ENOSPC, EDQUOT, EPERM, EXDEV, EBUSY}},
      {"unlink", {EIO, EPERM, EBUSY}},
      {"chdir", {EACCES, EIO}},
      {"flistxattr", {EIO, EPERM}},
      {"fgetxattr", {EIO, EPERM}},
      {"fsetxattr", {EIO, ENOSPC, EDQUOT, EPERM}},
      {"fremovexattr", {EIO, EPERM}},
      {"realpath", {EACCES, EIO, ENAMETOOLONG, ENOMEM, ELOOP}},
      {"getrlimit", {EINVAL}},
      {"sysconf", {EINVAL}},
      {"fstatvfs", {EIO, ENOSYS}},
  };
  return errors;
}

// A failure that leaves the right bytes but not safely on disk is still told.
bool MustBeTold(std::string_view call) {
  return call == "fsync" || call == "fdatasync";
}

// The fault of one run: the nth call of one kind fails with error.
struct Fault {
  size_t call = kCallCount;  // none
  int nth = 0;
  int error = 0;
};

// Shared with the background close, hence atomic; the fault itself is set
// while nothing is armed.
struct Injector {
  Fault fault;
  std::atomic<bool> armed{false};
  std::atomic<bool> hit{false};
  std::array<std::atomic<int>, kCallCount> counts{};

  void Reset(const Fault& f) {
    armed = false;
    hit = false;
    for (auto& c : counts) c = 0;
    fault = f;
  }
};
Injector g_injector;

template <typename R>
R Failure(int error) {
  errno = error;
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(-1);
  }
}

// The sizes of a read or write, halved: the short answer a signal or a full
// pipe gives.
template <typename Real, typename... A>
auto Shortened(Real real, A... args) {
  auto tuple = std::tuple{args...};
  constexpr size_t kSizeAt = sizeof...(A) == 6 ? 4 : 2;  // copy_file_range, or pread/pwrite
  auto& size = std::get<kSizeAt>(tuple);
  if (size > 1) size /= 2;
  return std::apply(real, tuple);
}

template <size_t I, typename Entry>
struct Faulty;

template <size_t I, typename R, typename... A>
struct Faulty<I, R (*)(A...)> {
  static R Call(A... args) {
    const auto real = SystemFileLayer().*(std::get<I>(kCalls).entry);
    if (!g_injector.armed) return real(args...);
    const int n = ++g_injector.counts[I];
    const Fault& f = g_injector.fault;
    if (f.call != I || f.nth != n) return real(args...);
    g_injector.hit = true;
    if (f.error != kShort) return Failure<R>(f.error);
    if constexpr (I == IndexOf("pread") || I == IndexOf("pwrite") ||
                  I == IndexOf("copy_file_range")) {
      return Shortened(real, args...);
    } else {
      return real(args...);
    }
  }
};

template <size_t... I>
void InstallFaultyLayer(std::index_sequence<I...>) {
  FileLayer& layer = ActiveFileLayer();
  ((layer.*(std::get<I>(kCalls).entry) =
        &Faulty<I, std::remove_reference_t<decltype(layer.*(std::get<I>(kCalls).entry))>>::Call),
   ...);
}

std::string_view CallName(size_t index) {
  std::string_view name;
  std::apply(
      [&](const auto&... row) {
        size_t i = 0;
        ((i++ == index ? (name = row.name, 0) : 0), ...);
      },
      kCalls);
  return name;
}

// ---- Scenarios ---------------------------------------------------------------

struct Key {
  std::string text;
  bool shift = false;
  bool operator==(const Key&) const = default;
};
using Keys = std::vector<Key>;

Keys Typed(std::string_view text) {
  Keys keys;
  for (char c : text) keys.push_back({std::string(1, c)});
  return keys;
}

Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Keys Repeated(const std::string& key, int times) {
  return Keys(static_cast<size_t>(times), Key{key});
}

const Keys kConfirm = {{keys::F2}, {"J", true}, {"A", true}};
const Keys kEnter = {{keys::Enter}};

constexpr const char* kFile = "f.bin";
constexpr const char* kOther = "other.bin";

struct Scenario {
  const char* name;
  std::string old_bytes;
  Keys setup;    // keys before the faults begin
  Keys command;  // the keys of the command the faults hit
  std::string new_bytes;
  bool from_start = false;  // the faults begin with the start-up
  // The file before the setup keys, when they change it; else old_bytes.
  std::string fixture = {};
  const std::string& FixtureBytes() const { return fixture.empty() ? old_bytes : fixture; }
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

std::string WithByte(std::string bytes, size_t at, char byte) {
  bytes[at] = byte;
  return bytes;
}

const std::string k100 = PatternBytes(100);
const std::string k1000 = PatternBytes(1000);
const std::string k5000 = PatternBytes(5000);
const std::string kWithHits =
    std::string(300, 'a') + "xyz" + std::string(400, 'b') + "xyz" + std::string(297, 'c');

const Scenario kScenarios[] = {
    {"StartUpAndOpen", k1000, {}, {}, k1000, true},
    {"PageRead", k1000, {}, {{keys::PgDn}}, k1000},
    {"PageWrite", k1000, Typed("e41") + kEnter, kConfirm, WithByte(k1000, 0, 'A')},
    {"PageWriteGrowing", k100,
     Keys{{"e"}} + Repeated(keys::Down, 6) + Repeated(keys::Right, 8) + Typed("414243") + kEnter,
     kConfirm, k100 + "ABC"},
    {"PageWriteCutting", k5000,
     Keys{{keys::PgDn}, {keys::PgDn}, {"e"}} + Repeated(keys::Right, 22) +
         Keys{{keys::Backspace}, {keys::Enter}},
     kConfirm, k5000.substr(0, 1034)},
    {"Delete", k1000, {}, Typed("v10") + kEnter, k1000.substr(16)},
    {"Insert", k1000, {}, Typed("t10") + kEnter, std::string(16, '\0') + k1000},
    {"SearchAndF3", kWithHits, {}, Typed("Axyz") + kEnter + Keys{{keys::F3}}, kWithHits},
    {"OpenOther", k1000, {}, Typed("oother.bin") + kEnter, k1000},
    {"UndoOfAPageWrite",
     WithByte(k1000, 0, 'A'),
     Typed("e41") + kEnter + kConfirm,
     {{"u"}},
     k1000,
     false,
     k1000},
    {"UndoOfADelete", k1000.substr(16), Typed("v10") + kEnter, {{"u"}}, k1000, false, k1000},
    {"UndoOfAnInsert",
     std::string(16, '\0') + k1000,
     Typed("t10") + kEnter,
     {{"u"}},
     k1000,
     false,
     k1000},
};

// ---- One run -----------------------------------------------------------------

constexpr mode_t kFixtureMode = 0640;
constexpr uid_t kFixtureOwner = 4321;
constexpr gid_t kFixtureGroup = 4322;
constexpr const char* kAttributeName = "user.he-fault-table";
constexpr std::string_view kAttributeValue = "kept";

struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  std::string attribute;
  unsigned flags = 0;  // the inode flags a rebuild carries (chattr d)
  bool operator==(const Attributes&) const = default;
};

unsigned InodeFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  if (fd >= 0) ::close(fd);
  return static_cast<unsigned>(flags);
}

// Sets "no dump" (chattr +d) where the file system keeps inode flags.
void SetNoDump(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_NODUMP_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

Attributes AttributesOf(const std::string& path) {
  Attributes a;
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0) return a;
  a = {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_nlink, {}};
  char value[64] = {};
  const ssize_t n = ::getxattr(path.c_str(), kAttributeName, value, sizeof value);
  if (n > 0) a.attribute.assign(value, static_cast<size_t>(n));
  a.flags = InodeFlags(path) & FS_NODUMP_FL;
  return a;
}

// The fixture with a mode, an owner (as root), an extended attribute and an
// inode flag (where the file system keeps them), so that a rebuild has them
// to carry.
void MakeFixture(Session& s, const std::string& name, const std::string& bytes) {
  const std::string path = s.dir.Write(name, bytes);
  ASSERT_EQ(::chmod(path.c_str(), kFixtureMode), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), kFixtureOwner, kFixtureGroup), 0);
  }
  ::setxattr(path.c_str(), kAttributeName, kAttributeValue.data(), kAttributeValue.size(), 0);
  SetNoDump(path);
}

struct Outcome {
  std::string bytes;
  std::string other_bytes;
  Attributes attributes;
  std::set<std::string> names;
  std::vector<std::string> rows;  // the screen at the wait after the command
  // The status area and name bar at every wait once the faults began: a
  // message the command showed before a key it asked for stays told.
  std::string told;
  bool went_on = false;  // the editor waited for its next key
  bool hit = false;
  std::array<int, kCallCount> counts{};
};

std::vector<std::string> ScreenRows(const Session& s) {
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) rows.push_back(s.Text(row));
  return rows;
}

Outcome RunOnce(const Scenario& scenario, const Fault& fault) {
  Outcome out;
  Session s;
  MakeFixture(s, kFile, scenario.FixtureBytes());
  MakeFixture(s, kOther, k100);
  const Attributes fixture = AttributesOf(s.dir.path() + "/" + kFile);
  for (const Keys* keys : {&scenario.setup, &scenario.command})
    for (const Key& k : *keys) s.console.Type(k.text, k.shift);
  s.console.Type(keys::Escape);
  const int arm_at = scenario.from_start ? -1 : static_cast<int>(scenario.setup.size());
  const int look_at = static_cast<int>(scenario.setup.size() + scenario.command.size());
  g_injector.Reset(fault);
  LayerGuard guard;
  InstallFaultyLayer(std::make_index_sequence<kCallCount>());
  s.console.on_wait = [&](int delivered) {
    if (delivered == arm_at) g_injector.armed = true;
    if (delivered > arm_at && delivered <= look_at) {
      for (int row : {kFileNameRow, kStatusFirstRow, kStatusFirstRow + 1, kStatusLastRow})
        out.told += s.Text(row) + "|";
    }
    if (delivered != look_at) return;
    g_injector.armed = false;
    out.rows = ScreenRows(s);
    out.went_on = true;
  };
  g_injector.armed = scenario.from_start;
  s.Run(kFile);
  g_injector.armed = false;
  WaitForReleasedFiles();
  out.hit = g_injector.hit;
  for (size_t i = 0; i < kCallCount; ++i) out.counts[i] = g_injector.counts[i];
  out.bytes = s.FileBytes(kFile);
  out.other_bytes = s.FileBytes(kOther);
  out.attributes = AttributesOf(s.dir.path() + "/" + kFile);
  EXPECT_EQ(fixture, out.attributes) << "the file's attributes changed";
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
    out.names.insert(entry.path().filename().string());
  return out;
}

std::string StatusArea(const Outcome& o) {
  std::string area;
  for (int row = kStatusFirstRow; row <= kStatusLastRow; ++row)
    area += o.rows[static_cast<size_t>(row - 1)].substr(kStatusCol - 1) + "|";
  return area;
}

std::string SizeShown(const Outcome& o) {
  const std::string& row = o.rows[kSizeDecimalRow - 1];
  return row.substr(0, kStatusCol - 1);
}

std::string SizeText(const std::string& number) {
  std::string text = "   " + number + " bytes";
  text.resize(kStatusCol - 1, ' ');
  return text;
}

// The size display tells the truth: the length of the file open, none when
// the open failed, or that it cannot be read.
bool SizeIsTrue(const Outcome& run, const Scenario& scenario) {
  const std::string shown = SizeShown(run);
  const bool other_open = scenario.command == Typed("oother.bin") + kEnter &&
                          run.rows[kFileNameRow - 1].find(kOther) != std::string::npos;
  const size_t open_length = other_open ? run.other_bytes.size() : run.bytes.size();
  if (shown == SizeText(std::to_string(open_length))) return true;
  if (shown == SizeText("?")) return run.rows[kSizeHexRow - 1].find("? (") != std::string::npos;
  // No file open: after a failed open, or a rebuild whose reopen failed.
  return shown == SizeText("0") && (run.told.find("geen bestand open") != std::string::npos ||
                                    run.told.find("niet heropend") != std::string::npos);
}

// A read-write open refused for a reason the read-only mark itself says.
bool MarkSaysWhy(const Outcome& run, int error) {
  return run.rows[kFileNameRow - 1].find("[alleen lezen]") != std::string::npos &&
         (error == EACCES || error == EPERM);
}

std::string ErrorName(int error) {
  if (error == kShort) return "short";
  const char* name = strerrorname_np(error);
  return name ? name : std::to_string(error);
}

// What one faulted run must show, against the run without a fault.
void CheckRun(const Scenario& scenario, const Outcome& clean, const Fault& fault,
              const Outcome& run) {
  const std::string_view call = CallName(fault.call);
  ASSERT_TRUE(run.went_on) << "the editor did not reach its next key";
  EXPECT_EQ(run.names, clean.names) << "something was left beside the file, or it went";
  EXPECT_EQ(run.other_bytes, k100);
  const bool old_file = run.bytes == scenario.old_bytes;
  const bool new_file = run.bytes == scenario.new_bytes;
  ASSERT_TRUE(old_file || new_file)
      << "the file is neither old nor new: " << run.bytes.size() << " bytes";
  EXPECT_TRUE(SizeIsTrue(run, scenario)) << "the size shown is not the file's: " << SizeShown(run);
  const bool as_asked = new_file && run.rows == clean.rows;
  const bool carried_on = !run.hit || fault.error == EINTR || fault.error == kShort;
  if (carried_on) {
    EXPECT_TRUE(as_asked) << "a fault that must change nothing changed the outcome:\n"
                          << StatusArea(run);
    return;
  }
  if (as_asked && !MustBeTold(call)) return;  // the program found its way round it
  const std::string reason = ReasonText(fault.error);
  const bool told = run.told.find(reason) != std::string::npos || MarkSaysWhy(run, fault.error);
  EXPECT_TRUE(told) << "no true message (" << reason << ") for a command not done as asked:\n"
                    << StatusArea(run) << "\nname bar: " << run.rows[kFileNameRow - 1];
  if (new_file && scenario.new_bytes != scenario.old_bytes) {
    EXPECT_EQ(StatusArea(run).find("niets veranderd"), std::string::npos)
        << "says nothing changed, but the file is the new one";
  }
}

class FaultTable : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultTable, EveryFailureLeavesTheOldOrNewFileAndSaysWhy) {
  const Scenario& scenario = GetParam();
  const Outcome clean = RunOnce(scenario, {});
  ASSERT_TRUE(clean.went_on);
  ASSERT_EQ(clean.bytes, scenario.new_bytes) << "the scenario itself does not do what it says";
  int runs = 0;
  for (const auto& [call, errors] : ErrorsByCall()) {
    const size_t index = IndexOf(call);
    ASSERT_LT(index, kCallCount) << call;
    for (int nth = 1; nth <= clean.counts[index]; ++nth) {
      for (int error : errors) {
        const Fault fault{index, nth, error};
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " " + ErrorName(error));
        CheckRun(scenario, clean, fault, RunOnce(scenario, fault));
        ++runs;
      }
    }
  }
  std::string counted;
  for (size_t i = 0; i < kCallCount; ++i)
    if (clean.counts[i] > 0)
      counted += " " + std::string(CallName(i)) + "x" + std::to_string(clean.counts[i]);
  RecordProperty("calls", counted);
  std::printf("%s: %d runs;%s\n", scenario.name, runs, counted.c_str());
}

// A call added to the file layer is failed too: every row has its errors, or
// is one that cannot fail where the editor makes it.
TEST(FaultTableRows, EveryCallOfTheLayerHasItsErrors) {
  const std::set<std::string_view> never_fails = {"getpid", "pthread_sigmask"};
  for (size_t i = 0; i < kCallCount; ++i) {
    const std::string_view call = CallName(i);
    EXPECT_TRUE(ErrorsByCall().contains(call) || never_fails.contains(call)) << call;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultTable, ::testing::ValuesIn(kScenarios), ByCaseName());

}  // namespace
}  // namespace he::test
