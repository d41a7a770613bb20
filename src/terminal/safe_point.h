// Signals that end the program (SIGTERM, SIGHUP, SIGINT, Ctrl+C) wait for a safe
// point while a DeferTermination guard is alive: work that must finish or roll
// back whole (a file rebuild) runs under one.
#pragma once

namespace he {

// The two halves of a safe section, for guards kept outside this room.
void EnterSafeSection();
void LeaveSafeSection();

class DeferTermination {
 public:
  DeferTermination() { EnterSafeSection(); }
  ~DeferTermination() { LeaveSafeSection(); }
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;
};

// The restore run before the process ends on a signal: must be
// async-signal-safe (write and tcsetattr only).
using EmergencyRestore = void (*)();
void SetEmergencyRestore(EmergencyRestore restore);

// Installs handlers for SIGTERM, SIGHUP, SIGINT, SIGQUIT (termination) and the
// crash signals (restore, then re-raise).
void InstallSignalHandlers();

// Ends the process for a termination request now, or at the end of the
// outermost DeferTermination when one is alive.
void RequestTermination(int signal_number);

// True when a termination request is waiting for the current guard to end.
bool TerminationPending();

}  // namespace he
