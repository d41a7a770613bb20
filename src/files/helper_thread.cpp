#include "files/helper_thread.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>

#include "files/file_layer.h"

namespace he {

std::optional<std::thread> StartHelperThread(std::function<void()> body) {
  // The new thread inherits the mask it is created under.
  sigset_t all{}, previous{};
  sigfillset(&all);
  ActiveFileLayer().pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::optional<std::thread> started;
  try {
    started.emplace(std::move(body));
  } catch (const std::system_error&) {
    started.reset();  // no thread to give
  } catch (const std::bad_alloc&) {
    started.reset();  // no memory for the thread's state: the caller works alone
  }
  ActiveFileLayer().pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace he
