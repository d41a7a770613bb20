// The background close of replaced files (files/background_close.h).
#include "files/background_close.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "files/file_layer.h"
#include "files/helper_thread.h"

namespace he {

namespace {

const FileLayer& Sys() {
  return ActiveFileLayer();
}

// The last close of the replaced file frees all its blocks, which takes half a
// second for a gigabyte on ext4: it runs on a thread of its own, off the path
// the user waits on. The new content is durable before, so a process that ends
// with a close pending loses nothing; a normal exit waits for it all the same.
std::atomic<int> g_pending_releases{0};

void ForgetReleasesInChild() {
  g_pending_releases.store(0);  // the threads that would finish them stayed in the parent
}

void ReleaseDone() {
  if (g_pending_releases.fetch_sub(1) == 1) g_pending_releases.notify_all();
}

}  // namespace

void ReleaseInBackground(int fd) {
  if (fd < 0) return;
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    std::atexit(WaitForReleasedFiles);
    pthread_atfork(nullptr, nullptr, ForgetReleasesInChild);
  });
  const auto close_call = Sys().close;
  g_pending_releases.fetch_add(1);
  if (auto started = StartHelperThread([fd, close_call] {
        close_call(fd);
        ReleaseDone();
      })) {
    started->detach();
  } else {
    close_call(fd);
    ReleaseDone();
  }
}

void WaitForReleasedFiles() {
  for (int pending; (pending = g_pending_releases.load()) != 0;) g_pending_releases.wait(pending);
}

}  // namespace he
