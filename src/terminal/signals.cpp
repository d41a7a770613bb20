// Signal handling for the whole process. Handlers only touch the state below
// and call the async-signal-safe emergency restore; everything else (the
// redraw after a resize or a continue) happens in the main thread.
#include "terminal/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "terminal/terminal_layer.h"
#include "terminal/terminal_mode.h"

namespace he {
namespace {

constexpr int kExitForSignal = 128;  // shells report a signal death as 128 + number

// How a signal ends the process.
enum class Ending {
  kExitCode,  // after a safe point: restore, exit with 128 + the number
  kDefault,   // after a safe point: restore, then the signal's own default action
  kCrash,     // at once (the fault cannot wait): restore, then the default action
  kIgnored,   // not at all: the system call that caused it fails instead
};

struct SignalRule {
  int number;
  Ending ending;
};

// Every signal whose default action ends the process. The real-time signals
// (SIGRTMIN..SIGRTMAX) end it by default too and are treated as kDefault.
constexpr SignalRule kRules[] = {
    {SIGTERM, Ending::kExitCode}, {SIGHUP, Ending::kExitCode},   {SIGINT, Ending::kExitCode},
    {SIGQUIT, Ending::kExitCode}, {SIGUSR1, Ending::kDefault},   {SIGUSR2, Ending::kDefault},
    {SIGALRM, Ending::kDefault},  {SIGXCPU, Ending::kDefault},   {SIGVTALRM, Ending::kDefault},
    {SIGPROF, Ending::kDefault},  {SIGSTKFLT, Ending::kDefault}, {SIGPWR, Ending::kDefault},
    {SIGIO, Ending::kDefault},    {SIGSEGV, Ending::kCrash},     {SIGBUS, Ending::kCrash},
    {SIGFPE, Ending::kCrash},     {SIGILL, Ending::kCrash},      {SIGABRT, Ending::kCrash},
    {SIGTRAP, Ending::kCrash},    {SIGSYS, Ending::kCrash},      {SIGPIPE, Ending::kIgnored},
    {SIGXFSZ, Ending::kIgnored},
};

// Everything the handlers share with the program. Only the main thread and
// its signal handlers touch it.
struct SignalState {
  volatile sig_atomic_t defer_depth = 0;
  volatile sig_atomic_t pending_signal = 0;
  // The terminal to put back on every way out; null while none is raw.
  std::atomic<const EmergencyRestore*> restore{nullptr};
  volatile sig_atomic_t wake_fd = -1;
  // The suspend handlers may touch the terminal.
  volatile sig_atomic_t raw_active = 0;
  // Bumped by every continue (after a stop or not); the main thread redraws when it moved.
  volatile sig_atomic_t resume_count = 0;
  // A suspend sent the keyboard-mode pop; the resume pushes the mode again.
  volatile sig_atomic_t keyboard_popped = 0;
  std::atomic<void (*)()> last_act{nullptr};
  struct sigaction old_winch = {};
  struct sigaction old_tstp = {};
  struct sigaction old_cont = {};
  bool suspend_handled = false;  // SIGTSTP was not ignored when the watch started
};
SignalState g_state;

// A stack of its own, so that a stack overflow can still restore the terminal.
alignas(16) char g_crash_stack[64 * 1024];

static_assert(std::atomic<const EmergencyRestore*>::is_always_lock_free,
              "the handlers read the restore without a lock");

bool IsRealTime(int signal_number) {
  return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
}

Ending EndingOf(int signal_number) {
  const auto* rule = std::find_if(std::begin(kRules), std::end(kRules),
                                  [&](const SignalRule& r) { return r.number == signal_number; });
  if (rule != std::end(kRules)) return rule->ending;
  return IsRealTime(signal_number) ? Ending::kDefault : Ending::kExitCode;
}

void RunEmergencyRestore() {
  if (const EmergencyRestore* restore = g_state.restore.load()) restore->RestoreForExit();
}

// Unblocks the signal with its default action and sends it again.
[[noreturn]] void DieOf(int signal_number) {
  ActiveTerminalLayer().signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ActiveTerminalLayer().sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ActiveTerminalLayer().raise(signal_number);
  // A default that does not end: end anyway (and loudly, should the exit return).
  ActiveTerminalLayer().exit(kExitForSignal + signal_number);
  std::abort();
}

[[noreturn]] void TerminateNow(int signal_number) {
  sigset_t all;
  sigfillset(&all);
  // Nothing runs between the restore and the end.
  ActiveTerminalLayer().sigprocmask(SIG_BLOCK, &all, nullptr);
  RunEmergencyRestore();
  if (auto* act = g_state.last_act.load()) act();
  if (EndingOf(signal_number) == Ending::kExitCode)
    ActiveTerminalLayer().exit(kExitForSignal + signal_number);
  DieOf(signal_number);
}

void OnEndingSignal(int signal_number) {
  RequestTermination(signal_number);
}

// Restores the terminal, then dies of the signal as if nothing had caught it.
void OnCrashSignal(int signal_number) {
  RunEmergencyRestore();
  ActiveTerminalLayer().signal(signal_number, SIG_DFL);
  ActiveTerminalLayer().raise(signal_number);  // delivered as the handler returns, unblocked again
}

// The signals no handler may be interrupted by: the ending ones and the
// suspend ones, whose handlers make the terminal raw again.
sigset_t HandlerMask() {
  sigset_t mask;
  sigemptyset(&mask);
  for (const SignalRule& rule : kRules) {
    if (rule.ending == Ending::kExitCode || rule.ending == Ending::kDefault) {
      sigaddset(&mask, rule.number);
    }
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&mask, s);
  sigaddset(&mask, SIGTSTP);
  sigaddset(&mask, SIGCONT);
  return mask;
}

void Install(int signal_number, void (*handler)(int), int flags, struct sigaction* old = nullptr) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_mask = HandlerMask();
  sa.sa_flags = flags;
  ActiveTerminalLayer().sigaction(signal_number, &sa, old);
}

bool IgnoredAtStart(int signal_number) {
  struct sigaction current = {};
  ActiveTerminalLayer().sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// A signal the parent chose to ignore stays ignored, unless it is one of the
// classic requests to end, which the program always answers.
void InstallRule(int signal_number, Ending ending) {
  switch (ending) {
    case Ending::kExitCode:
      Install(signal_number, OnEndingSignal, SA_RESTART);
      break;
    case Ending::kDefault:
      if (!IgnoredAtStart(signal_number)) Install(signal_number, OnEndingSignal, SA_RESTART);
      break;
    case Ending::kCrash:
      Install(signal_number, OnCrashSignal, SA_ONSTACK);
      break;
    case Ending::kIgnored:
      ActiveTerminalLayer().signal(signal_number, SIG_IGN);
      break;
  }
}

// --- the raw terminal's signals ---

void WakeInputWait(char byte) {
  const int fd = g_state.wake_fd;
  if (fd < 0) return;
  const ssize_t written = ActiveTerminalLayer().write(fd, &byte, 1);
  (void)written;  // a full pipe already wakes the wait
}

// SIGWINCH only wakes the input wait; the size is read and drawn there.
void OnWindowChange(int) {
  const int saved_errno = errno;
  WakeInputWait('w');
  errno = saved_errno;
}

// Back from a stop (or any continue): raw mode at once, so that keys typed
// from now on are neither echoed nor held for a line; the redraw and the
// keyboard mode follow in the main thread.
void ResumeRawMode() {
  if (!g_state.raw_active) return;
  if (const EmergencyRestore* restore = g_state.restore.load()) restore->ReenterRaw();
  g_state.resume_count = g_state.resume_count + 1;
  WakeInputWait('c');
}

void OnContinue(int) {
  const int saved_errno = errno;
  ResumeRawMode();
  errno = saved_errno;
}

// Stops the process as SIGTSTP without a handler would, until SIGCONT.
void StopByDefault() {
  struct sigaction stop_default = {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  struct sigaction mine = {};
  ActiveTerminalLayer().sigaction(SIGTSTP, &stop_default, &mine);
  sigset_t only_tstp, before;
  sigemptyset(&only_tstp);
  sigaddset(&only_tstp, SIGTSTP);
  ActiveTerminalLayer().sigprocmask(SIG_UNBLOCK, &only_tstp, &before);
  ActiveTerminalLayer().raise(SIGTSTP);  // stops here until SIGCONT
  ActiveTerminalLayer().sigprocmask(SIG_SETMASK, &before, nullptr);
  ActiveTerminalLayer().sigaction(SIGTSTP, &mine, nullptr);
}

// A suspend request, from outside or from SuspendProcessGroup: the terminal goes
// back as on exit, the process stops, and raw mode returns once it is
// continued. Inside a safe section the stop is the same: the work that must
// finish whole simply goes on after the continue.
void OnSuspend(int) {
  const int saved_errno = errno;
  const EmergencyRestore* restore = g_state.restore.load();
  if (g_state.raw_active && restore) {
    restore->RestoreForStop();  // keys typed ahead stay queued for the program
    if (restore->keyboard_pushed()) g_state.keyboard_popped = 1;
  }
  StopByDefault();
  ResumeRawMode();
  errno = saved_errno;
}

void InstallSuspendHandlers() {
  // A program started with SIGTSTP ignored (no job control) stays unstoppable.
  g_state.suspend_handled = !IgnoredAtStart(SIGTSTP);
  Install(SIGCONT, OnContinue, SA_RESTART, &g_state.old_cont);
  if (g_state.suspend_handled) Install(SIGTSTP, OnSuspend, SA_RESTART, &g_state.old_tstp);
  g_state.raw_active = 1;
}

// First thing on the way out, so no suspend can bring raw mode back.
void RemoveSuspendHandlers() {
  g_state.raw_active = 0;
  if (g_state.suspend_handled) ActiveTerminalLayer().sigaction(SIGTSTP, &g_state.old_tstp, nullptr);
  ActiveTerminalLayer().sigaction(SIGCONT, &g_state.old_cont, nullptr);
  g_state.suspend_handled = false;
}

}  // namespace

void InstallSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = g_crash_stack;
  stack.ss_size = sizeof g_crash_stack;
  sigaltstack(&stack, nullptr);
  for (const SignalRule& rule : kRules) InstallRule(rule.number, rule.ending);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) InstallRule(s, Ending::kDefault);
}

void EnterSafeSection() {
  g_state.defer_depth = g_state.defer_depth + 1;
}

void LeaveSafeSection() {
  g_state.defer_depth = g_state.defer_depth - 1;
  // A signal arriving from here on sees depth 0 and ends the process itself.
  if (g_state.defer_depth == 0 && g_state.pending_signal != 0) {
    TerminateNow(g_state.pending_signal);
  }
}

void RequestTermination(int signal_number) {
  if (g_state.defer_depth > 0) {
    if (g_state.pending_signal == 0) g_state.pending_signal = signal_number;
    return;
  }
  TerminateNow(signal_number);
}

bool TerminationPending() {
  return g_state.pending_signal != 0;
}

void SetLastAct(void (*act)()) {
  g_state.last_act.store(act);
}

// The whole group, as the terminal driver sends it: a wrapper script waiting
// for the program stops too, so the shell gets the terminal back.
void SuspendProcessGroup() {
  if (!g_state.raw_active || !g_state.suspend_handled) return;
  ActiveTerminalLayer().kill(0, SIGTSTP);
}

// --- TerminalWatch ---

TerminalOutcome TerminalWatch::Start(const EmergencyRestore& restore) {
  if (started_) return {};
  if (ActiveTerminalLayer().pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
    return TerminalError{TerminalStep::kWakePipe, errno};
  g_state.restore = &restore;
  g_state.wake_fd = pipe_[1];
  Install(SIGWINCH, OnWindowChange, SA_RESTART, &g_state.old_winch);
  InstallSuspendHandlers();
  seen_resumes_ = g_state.resume_count;
  started_ = true;
  return {};
}

void TerminalWatch::Stop(const std::function<void()>& put_back) {
  if (!started_) return;
  started_ = false;
  RemoveSuspendHandlers();
  put_back();
  g_state.restore = nullptr;
  ActiveTerminalLayer().sigaction(SIGWINCH, &g_state.old_winch, nullptr);
  g_state.wake_fd = -1;
  for (int& fd : pipe_) {
    if (fd >= 0) ActiveTerminalLayer().close(fd);
    fd = -1;
  }
}

bool TerminalWatch::TakeWakes() {
  char buf[64];
  bool any = false;
  while (pipe_[0] >= 0 && ActiveTerminalLayer().read(pipe_[0], buf, sizeof buf) > 0) any = true;
  return any;
}

bool TerminalWatch::TakeResume() {
  if (!started_ || g_state.resume_count == seen_resumes_) return false;
  seen_resumes_ = g_state.resume_count;
  return true;
}

bool TerminalWatch::TakeKeyboardPopped() {
  if (!g_state.keyboard_popped) return false;
  g_state.keyboard_popped = 0;
  return true;
}

}  // namespace he
