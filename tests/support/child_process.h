// A child process for work that may end the process it runs in: a signal, a
// kill, a crash, a lowered limit, another user. The work runs in the child and
// never returns into the test; the parent reads what the child reports, waits
// for it, and kills and reaps a child that a failed check left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace he::test {

class ChildProcess {
 public:
  // The child's exit code when its work threw.
  static constexpr int kThrew = 125;

  // Forks; the child runs `work` and exits with the code it returns.
  explicit ChildProcess(const std::function<int()>& work);
  // The same; what the child writes to `report` (a pipe) the parent reads.
  explicit ChildProcess(const std::function<int(int report)>& work);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Up to `bytes` of the report, fewer only when the child closed it first:
  // a handshake that waits for the child instead of a guessed time.
  std::string ReadReport(size_t bytes);
  // The rest of the report, up to the child's end.
  std::string Report();
  // The status from waitpid with `options`; a child that ended is reaped.
  int Wait(int options = 0);
  // Whether the child has ended, without waiting (it is then reaped).
  bool Ended();
  // The status of the ended child, as Wait returned it.
  int status() const { return status_; }

 private:
  void Start(const std::function<int(int report)>& work);
  void Record(int status);

  pid_t pid_ = -1;
  int report_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// The exit code of a status, or 128 + the number of the signal that ended it.
int ExitCode(int status);

// A gate that children wait at until the parent opens it, so that several
// start their work at the same moment.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  // In a child: returns once the parent opened the gate (or ended).
  bool WaitInChild();
  void Open();

 private:
  int read_end_ = -1, write_end_ = -1;
};

}  // namespace he::test
