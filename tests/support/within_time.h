// Runs work in a child process that must end within a time: work that waits
// forever (an open on a FIFO) shows as a failed test instead of a hung run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace he::test {

inline constexpr int kKilledByAlarm = 128 + SIGALRM;

// The child's exit code, or 128 + the signal that ended it.
inline int ExitCodeWithin(unsigned seconds, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    _exit(work());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace he::test
