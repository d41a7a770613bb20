// A command that runs out of memory ends with a message and the editor goes
// on: a child process with its address space limited a little above what it
// already uses runs whole sessions; a search must not take the editor down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "editor/main_loop.h"
#include "editor/status_texts.h"
#include "screen/keys.h"
#include "support/child_process.h"
#include "support/key_list.h"
#include "support/session.h"

#if defined(__SANITIZE_ADDRESS__)
#define HE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HE_ADDRESS_SANITIZER
#define HE_ADDRESS_SANITIZER 0
#endif

namespace he {
namespace {

using test::Session;

// Room above what the process maps when the limit is set: enough for the
// editor's small allocations, far too little for a search's read area.
constexpr rlim_t kHeadroom = 512 * 1024;
constexpr size_t kFileSize = size_t{3} << 20;

rlim_t MappedNow() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Runs `session` in a child under the limit; what it reports back ("" when
// all held) comes through a pipe.
std::string InLimitedChild(const std::function<std::string()>& session) {
  test::ChildProcess child([&](int report) {
    const rlimit limit{MappedNow() + kHeadroom, MappedNow() + kHeadroom};
    std::string result = setrlimit(RLIMIT_AS, &limit) == 0 ? session() : "no limit";
    if (result.empty()) result = "ok";
    const bool sent =
        write(report, result.data(), result.size()) == static_cast<ssize_t>(result.size());
    return sent ? 0 : 1;
  });
  if (!child.started()) return "no child";
  const std::string result = child.Report();
  const int status = child.Wait();
  if (!WIFEXITED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  return result == "ok" ? "" : result;
}

// Commands that need a megabyte of their own, on a file of a few megabytes:
// the message shows, the page is the one the command began on, the next key
// still moves it, and the file is as it was.
TEST(OutOfMemoryTest, ACommandEndsWithAMessageAndTheEditorGoesOn) {
  if (HE_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit fits";
  struct Case {
    const char* what;
    test::KeyList keys;
    std::string message;
  };
  const Case cases[] = {
      {"a search for a text the file does not hold",
       {"A", "z", "z", "z", "q", keys::Enter},
       std::string(status::kOutOfMemory.text)},
      // Ten bytes in at 200 shift the rest: the copy goes through a buffer.
      {"an insert that shifts the file",
       {"t", "1", "0", keys::Enter},
       "Kopie maken mislukt (geheugen op): niets veranderd"},
  };
  for (const Case& c : cases) {
    Session s;
    const std::string bytes(kFileSize, 'm');
    s.Fixture("m.bin", bytes);
    s.console.Type(keys::PgDn);
    for (const auto& key : c.keys) s.console.Type(key);
    s.console.Type(keys::Down);
    const int after_command = 1 + static_cast<int>(c.keys.size());
    std::string seen;
    s.console.on_wait = [&](int delivered) {
      if (delivered != after_command) return;  // the wait for Down, right after the command
      if (TrimmedStatusRow(s) != c.message) seen += "status row '" + TrimmedStatusRow(s) + "'; ";
      if (s.ed.view.PagePosition != 512)
        seen += "page at " + std::to_string(s.ed.view.PagePosition) + "; ";
    };
    const std::string result = InLimitedChild([&]() -> std::string {
      s.Run("m.bin");
      if (s.ed.view.PagePosition != 528) seen += "Down did not move the page; ";
      return seen;
    });
    EXPECT_EQ(result, "") << c.what;
    EXPECT_EQ(s.FileBytes("m.bin"), bytes) << c.what;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
      ++entries;
    EXPECT_EQ(entries, 1u) << c.what << ": something beside m.bin is left";
  }
}

// Without the limit the same search runs to its end: the message above comes
// from the limit, not from the search.
TEST(OutOfMemoryTest, WithoutTheLimitTheSameSearchFindsNothing) {
  Session s;
  s.Fixture("m.bin", std::string(kFileSize, 'm'));
  s.console.Type("A");
  for (char c : std::string("zzzq")) s.console.Type(std::string(1, c));
  s.console.Type(keys::Enter);
  s.Run("m.bin");
  EXPECT_NE(TrimmedStatusRow(s), status::kOutOfMemory.text);
  EXPECT_EQ(s.ed.view.PagePosition, 0u);
}

// The same without a limit, in every build: an allocation that fails inside a
// command (one that moved the page first, as a search does) or in the key
// wait between commands ends only that, and the next key is served.
void MoveThenRunOutOfMemory(Editor& ed) {
  ed.view.PagePosition += 4096;
  throw std::bad_alloc();
}

void MoveDown(Editor& ed) {
  ed.view.PagePosition += 16;
}

constexpr KeyCommand kTestKeys[] = {
    {"M", KeyMatch::kExactly, MoveThenRunOutOfMemory},
    {"D", KeyMatch::kExactly, MoveDown},
};

TEST(OutOfMemoryTest, AFailedAllocationEndsOnlyWhereItHappened) {
  struct Case {
    const char* what;
    test::KeyList keys;
    int failing_wait;  // the key wait that fails, by keys delivered before it; -1 none
    int look_at;       // the wait right after the failure
  };
  const Case cases[] = {
      {"in a command", {"D", "M", "D"}, -1, 2},
      {"in the wait for a key", {"D", "D"}, 1, 1},
  };
  for (const Case& c : cases) {
    Session s;
    s.Fixture("f.bin", std::string(9000, 'f'));
    for (const auto& key : c.keys) s.console.Type(key);
    std::string row_after_failure;
    bool failed = false;
    s.console.on_wait = [&](int delivered) {
      if (delivered == c.failing_wait && !failed) {
        failed = true;
        throw std::bad_alloc();
      }
      if (delivered == c.look_at) row_after_failure = TrimmedStatusRow(s);
    };
    EXPECT_EQ(RunEditor(s.ed, "f.bin", kTestKeys), 0) << c.what;
    EXPECT_EQ(row_after_failure, status::kOutOfMemory.text) << c.what;
    EXPECT_EQ(s.ed.view.PagePosition, 32u) << c.what;  // both D, nothing of M
    EXPECT_EQ(s.FileBytes("f.bin"), std::string(9000, 'f')) << c.what;
  }
}

}  // namespace
}  // namespace he
// Not to reach the test files compiled after this one in the same unit.
#undef HE_ADDRESS_SANITIZER
