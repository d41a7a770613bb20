// The one owner of the process's signal handling and of all state its handlers
// share with the program:
// - termination requests (SIGTERM, SIGHUP, SIGINT, SIGQUIT and Ctrl+C) end the
//   process with 128 + the number, and every other signal whose default ends
//   the process ends it by that default; both wait for a safe point while a
//   safe section is open, and restore the terminal first;
// - crash signals restore the terminal and die at once;
// - SIGPIPE and SIGXFSZ are ignored from the start for the whole process: the
//   write that caused them fails instead (EPIPE, EFBIG). The files room counts
//   on that to undo a write-back or roll a rebuild back when a file-size limit
//   stops it, rather than being killed half-way;
// - while a terminal is raw, SIGWINCH and SIGCONT wake its input wait and
//   SIGTSTP stops the process with the terminal put back.
#pragma once

#include <functional>
#include <string>

#include "terminal/terminal_error.h"

namespace he {

class EmergencyRestore;

// Installs the handlers for the whole run.
void InstallSignalHandlers();

// The two halves of a safe section: work that must finish or roll back whole
// (a file rebuild) runs inside one, and a request to end waits for its end.
void EnterSafeSection();
void LeaveSafeSection();

class DeferTermination {
 public:
  DeferTermination() { EnterSafeSection(); }
  ~DeferTermination() { LeaveSafeSection(); }
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;
};

// Ends the process as `signal_number` would, now or at the end of the
// outermost safe section.
void RequestTermination(int signal_number);

// True when a request to end waits for the current section to end.
bool TerminationPending();

// What a termination request (not a crash) does last, after the terminal is
// put back: it runs in a signal handler, so it must be async-signal-safe.
void SetLastAct(void (*act)());

// Stops the process group as the terminal's suspend key would: the raw
// terminal is put back first and made raw again on the continue. Nothing
// happens while no terminal is raw, or when the program was started with
// SIGTSTP ignored (no job control: nobody could continue it).
void SuspendProcessGroup();

// The raw terminal's side of the signals, for one console at a time.
class TerminalWatch {
 public:
  TerminalWatch() = default;
  ~TerminalWatch() {
    Stop([] {});
  }
  TerminalWatch(const TerminalWatch&) = delete;
  TerminalWatch& operator=(const TerminalWatch&) = delete;

  // From now on every way out runs `restore`; a resize or a continue makes
  // wake_fd() readable; a suspend from outside stops with the terminal put
  // back and makes it raw again on the continue. Fails when the wake-up
  // pipe cannot be made.
  TerminalOutcome Start(const EmergencyRestore& restore);
  // Suspends go back to their default first, then `put_back` runs (the
  // normal restore), then the emergency restore and the wake-up end.
  void Stop(const std::function<void()>& put_back);

  int wake_fd() const { return pipe_[0]; }
  // Empties the wake-up pipe: true when a resize or a continue came.
  bool TakeWakes();
  // True once for every continue since the last call.
  bool TakeResume();
  // True once after a stop that popped the keyboard mode: it is pushed again.
  bool TakeKeyboardPopped();

 private:
  int pipe_[2] = {-1, -1};
  int seen_resumes_ = 0;
  bool started_ = false;
};

}  // namespace he
