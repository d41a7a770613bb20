// Work that must finish or roll back whole (a file rebuild, a page write) runs
// under a TerminationGuard: a request to end the process waits until the
// outermost guard ends. The process's signal handling fills in the hooks; with
// none installed a guard does nothing.
#pragma once

namespace he {

struct TerminationGuardHooks {
  void (*enter)() = nullptr;
  void (*leave)() = nullptr;
};

void SetTerminationGuardHooks(TerminationGuardHooks hooks);

class TerminationGuard {
 public:
  TerminationGuard();
  ~TerminationGuard();
  TerminationGuard(const TerminationGuard&) = delete;
  TerminationGuard& operator=(const TerminationGuard&) = delete;
};

}  // namespace he
