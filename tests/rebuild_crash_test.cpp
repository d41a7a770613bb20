// A rebuild killed outright at random moments: the file's name must always hold
// exactly the old or exactly the new content, never a mixture or a part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include "editor/rebuild.h"
#include "support/session.h"

namespace he {
namespace {

using test::PatternBytes;
using test::Session;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = size_t{64} << 20;
constexpr int kKills = 10;
const RebuildPlan kDeleteFirstByte{0, true, 1, 0};

// Starts a child that rebuilds the session's file and then ends.
pid_t StartRebuild(Session& s) {
  const pid_t child = fork();
  if (child == 0) _exit(RebuildFile(s.ed, kDeleteFirstByte).empty() ? 0 : 1);
  return child;
}

void Reopen(Session& s, const std::string& name) {
  s.files.CloseFile(kEditedFile);
  ASSERT_TRUE(s.files.OpenBinary(name, kEditedFile));
}

TEST(RebuildCrashTest, AKilledRebuildLeavesTheOldOrTheNewContent) {
  Session s;
  const std::string old = PatternBytes(kFileSize);
  const std::string rebuilt = old.substr(1);
  s.Fixture("big.bin", old);
  s.Start("big.bin");

  // How long one whole rebuild takes here, to spread the kills over it.
  const auto start = Clock::now();
  const pid_t whole = StartRebuild(s);
  ASSERT_GT(whole, 0);
  int status = 0;
  waitpid(whole, &status, 0);
  const auto duration = Clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(s.FileBytes("big.bin") == rebuilt);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Up to twice as long again: a killed run leaves a large stale "HE.tmp" that
  // the next run removes first, and some kills must come after the rename.
  const int64_t whole_us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  std::uniform_int_distribution<int64_t> moment(0, 3 * whole_us);
  int old_seen = 0, new_seen = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    s.Fixture("big.bin", old);
    Reopen(s, "big.bin");
    const int64_t delay = moment(random);
    const pid_t child = StartRebuild(s);
    ASSERT_GT(child, 0);
    usleep(static_cast<useconds_t>(delay));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    const std::string now = s.FileBytes("big.bin");
    const bool is_old = now == old, is_new = now == rebuilt;
    EXPECT_TRUE(is_old || is_new) << "seed " << seed << ", killed after " << delay
                                  << " us: " << now.size() << " bytes of neither content";
    old_seen += is_old;
    new_seen += is_new;
  }
  std::cout << "rebuild of " << (kFileSize >> 20) << " MiB took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
            << " ms; killed " << kKills << " times: old content " << old_seen << ", new content "
            << new_seen << " (seed " << seed << ")\n";
}

}  // namespace
}  // namespace he
