// The last close of a replaced file frees all its blocks, which takes half a
// second for a gigabyte on ext4: a rebuild hands the old descriptor here, to
// be closed on a thread of its own, off the path the user waits on.
#pragma once

namespace he {

// Closes `fd` in the background (right here when no thread can be started).
void ReleaseInBackground(int fd);

// Waits until the old files released in the background are closed. Runs by
// itself at exit; a process ended otherwise loses nothing, since the new
// content was durable before the release began.
void WaitForReleasedFiles();

}  // namespace he
