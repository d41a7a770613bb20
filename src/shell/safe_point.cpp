// Termination requests and the safe sections that delay them. A request
// outside any section ends the process at once, after the terminal's emergency
// restore; inside one it waits for the outermost section to end.
#include "terminal/safe_point.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace he {
namespace {

// Only the main thread and its signal handlers touch these.
volatile sig_atomic_t g_defer_depth = 0;
volatile sig_atomic_t g_pending_signal = 0;
volatile EmergencyRestore g_restore = nullptr;

constexpr int kExitForSignal = 128;  // shells report a signal death as 128 + number

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Their handlers put raw mode back on a continue: never between the last
// restore and the end of the process.
constexpr int kSuspendSignals[] = {SIGTSTP, SIGCONT};

// A stack of its own, so that a stack overflow can still restore the terminal.
alignas(16) char g_crash_stack[64 * 1024];

[[noreturn]] void TerminateNow(int signal_number) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);  // nothing runs between the restore and the end
  if (EmergencyRestore restore = g_restore) restore();
  _exit(kExitForSignal + signal_number);
}

void OnTerminationSignal(int signal_number) {
  RequestTermination(signal_number);
}

// Restores the terminal, then dies of the signal as if nothing had caught it.
void OnCrashSignal(int signal_number) {
  if (EmergencyRestore restore = g_restore) restore();
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered as the handler returns, unblocked again
}

void Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No termination signal interrupts the handling of another one.
  for (int s : kTerminationSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSuspendSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = flags;
  sigaction(signal_number, &sa, nullptr);
}

}  // namespace

DeferTermination::DeferTermination() {
  g_defer_depth = g_defer_depth + 1;
}

DeferTermination::~DeferTermination() {
  g_defer_depth = g_defer_depth - 1;
  // A signal arriving from here on sees depth 0 and ends the process itself.
  if (g_defer_depth == 0 && g_pending_signal != 0) TerminateNow(g_pending_signal);
}

void SetEmergencyRestore(EmergencyRestore restore) {
  g_restore = restore;
}

void InstallSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = g_crash_stack;
  stack.ss_size = sizeof g_crash_stack;
  sigaltstack(&stack, nullptr);
  for (int s : kTerminationSignals) Install(s, OnTerminationSignal, SA_RESTART);
  for (int s : kCrashSignals) Install(s, OnCrashSignal, SA_ONSTACK);
}

void RequestTermination(int signal_number) {
  if (g_defer_depth > 0) {
    if (g_pending_signal == 0) g_pending_signal = signal_number;
    return;
  }
  TerminateNow(signal_number);
}

bool TerminationPending() {
  return g_pending_signal != 0;
}

}  // namespace he
