#include "files/termination_guard.h"

namespace he {
namespace {

TerminationGuardHooks g_hooks;

}  // namespace

void SetTerminationGuardHooks(TerminationGuardHooks hooks) {
  g_hooks = hooks;
}

TerminationGuard::TerminationGuard() {
  if (g_hooks.enter) g_hooks.enter();
}

TerminationGuard::~TerminationGuard() {
  if (g_hooks.leave) g_hooks.leave();
}

}  // namespace he
