#include "files/kept_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/file_layer.h"

namespace he {

namespace {

constexpr size_t kStreamReadSize = 64 * 1024;

}  // namespace

int KeptStream::TakeUpTo(int fd, uint64_t end) {
  if (own_terminal_) return EBUSY;
  const uint64_t wanted = std::min(end, kMostKeptStreamBytes);
  while (bytes_.size() < wanted) {
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(wanted - bytes_.size(), kStreamReadSize));
    const size_t had = bytes_.size();
    bytes_.resize(had + room);
    const ssize_t got = ActiveFileLayer().read(fd, bytes_.data() + had, room);
    const int error = got < 0 ? errno : 0;
    bytes_.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (error == EINTR) continue;
    if (error != 0) return error == EAGAIN ? 0 : error;
    if (got == 0) break;  // no writer now; one may come later
  }
  return 0;
}

size_t KeptStream::CopyOut(uint64_t offset, unsigned char* out, size_t size) const {
  const size_t kept = offset >= bytes_.size()
                          ? 0
                          : static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
  if (kept > 0) std::memcpy(out, bytes_.data() + offset, kept);
  std::memset(out + kept, 0, size - kept);
  return kept;
}

}  // namespace he
