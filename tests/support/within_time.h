// Runs work in a child process that must end within a time: work that waits
// forever (an open on a FIFO) shows as a failed test instead of a hung run.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <functional>

#include "support/child_process.h"

namespace he::test {

inline constexpr int kKilledByAlarm = 128 + SIGALRM;

// The child's exit code, or 128 + the signal that ended it.
inline int ExitCodeWithin(unsigned seconds, const std::function<int()>& work) {
  ChildProcess child([&] {
    alarm(seconds);
    return work();
  });
  if (!child.started()) return -1;
  return ExitCode(child.Wait());
}

}  // namespace he::test
