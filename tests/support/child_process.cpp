#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/background_close.h"

namespace he::test {
namespace {

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The threads of this process, main thread included.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

constexpr int kFinishingThreadWaits = 200;
constexpr useconds_t kFinishingThreadWait = 1000;

// A background close that has done its work still has a thread on its way
// out for a moment. A child forked beside it may start no thread under
// ThreadSanitizer ("starting new threads after multi-threaded fork"), so the
// fork waits for such threads; a thread that goes on running is waited for
// a fifth of a second at most.
void LetFinishingThreadsGo() {
  WaitForReleasedFiles();
  for (int i = 0; i < kFinishingThreadWaits && ThreadCount() > 1; ++i) usleep(kFinishingThreadWait);
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int()>& work) {
  Start([&work](int) { return work(); });
}

ChildProcess::ChildProcess(const std::function<int(int report)>& work) {
  Start(work);
}

void ChildProcess::Start(const std::function<int(int report)>& work) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  LetFinishingThreadsGo();
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int code = kThrew;
    try {
      code = work(fds[1]);
    } catch (...) {
    }
    // Straight out: nothing of the test's own state (buffers, exit handlers) runs twice.
    _exit(code);
  }
  close(fds[1]);
  report_ = fds[0];
  if (pid_ < 0) CloseIfOpen(report_);
}

ChildProcess::~ChildProcess() {
  CloseIfOpen(report_);
  if (!started() || reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string ChildProcess::ReadReport(size_t bytes) {
  std::string text;
  char buf[4096];
  while (report_ >= 0 && text.size() < bytes) {
    const size_t want = std::min(sizeof buf, bytes - text.size());
    const ssize_t n = read(report_, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::string ChildProcess::Report() {
  return ReadReport(std::string::npos);
}

int ChildProcess::Wait(int options) {
  if (!started() || reaped_) return status_;
  int status = -1;  // a failed wait shows as an odd signal, never as a clean exit
  pid_t got;
  do {
    got = waitpid(pid_, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) Record(status);
  return status;
}

bool ChildProcess::Ended() {
  if (started() && !reaped_) Wait(WNOHANG);
  return reaped_;
}

void ChildProcess::Record(int status) {
  status_ = status;
  reaped_ = WIFEXITED(status) || WIFSIGNALED(status);
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

StartGate::StartGate() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  read_end_ = fds[0];
  write_end_ = fds[1];
}

StartGate::~StartGate() {
  CloseIfOpen(read_end_);
  CloseIfOpen(write_end_);
}

// The gate opens when the last write end closes: the parent's, once each
// child has closed its own copy.
bool StartGate::WaitInChild() {
  CloseIfOpen(write_end_);
  char byte;
  ssize_t n;
  do {
    n = read(read_end_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

void StartGate::Open() {
  CloseIfOpen(write_end_);
}

}  // namespace he::test
