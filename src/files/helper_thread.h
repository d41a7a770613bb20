// The one way the program starts a thread of its own. Every helper thread
// blocks all signals, so that the handlers of the signal module run on the
// main thread only and a helper never takes a Ctrl+C or a SIGWINCH meant for
// the main loop.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace he {

// Starts `body` on a new thread with every signal blocked; the caller's own
// mask is unchanged afterwards. Empty when the system has no thread or no
// memory to give (the caller then does the work itself). The body must not
// throw: nothing on the thread could catch it.
std::optional<std::thread> StartHelperThread(std::function<void()> body);

}  // namespace he
