#include "files/aligned_reader.h"

#include <fcntl.h>

#include <cstdlib>
#include <new>

#include "files/file_layer.h"

namespace he {

namespace {

size_t WholePages(size_t bytes) {
  return (bytes + AlignedReadArea::kPage - 1) / AlignedReadArea::kPage * AlignedReadArea::kPage;
}

}  // namespace

void AlignedReadArea::Free::operator()(uint8_t* p) const {
  std::free(p);
}

AlignedReadArea::AlignedReadArea(size_t reads, size_t headroom)
    : reads_(reads), headroom_pages_(WholePages(headroom)) {
  // A destination may start up to a page less one byte past the headroom.
  const size_t bytes = headroom_pages_ + WholePages(reads_) + kPage;
  area_.reset(static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes)));
  if (!area_) throw std::bad_alloc();
}

void AdviseSequentialReading(int fd) {
  if (fd >= 0) (void)ActiveFileLayer().fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void AdviseNormalReading(int fd) {
  if (fd >= 0) (void)ActiveFileLayer().fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
}

}  // namespace he
