// A read area that the kernel fills from the page cache at full speed. The
// copy out of the page cache runs several times slower when the destination
// sits a few bytes off the file offset's position within its page, so every
// read here lands at the same offset within a page as its file offset, with
// room before it for bytes kept from the previous read. Meant for any bulk
// reader of a file (the search's scan, the rebuild's copy through a buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace he {

class AlignedReadArea {
 public:
  static constexpr size_t kPage = 4096;

  // Room for reads of up to `reads` bytes with up to `headroom` bytes kept in
  // front of each.
  AlignedReadArea(size_t reads, size_t headroom);

  // Where a read of the file from `offset` on goes: the same place within a
  // page as the offset, with at least headroom() bytes before it and room for
  // capacity() bytes after it.
  uint8_t* DestinationFor(uint64_t offset) const {
    return area_.get() + headroom_pages_ + offset % kPage;
  }

  size_t headroom() const { return headroom_pages_; }
  size_t capacity() const { return reads_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  size_t reads_;
  size_t headroom_pages_;  // the headroom rounded up to whole pages
  std::unique_ptr<uint8_t, Free> area_;
};

// Tells the kernel the descriptor is read from start to end, so its read-ahead
// grows; a hint only, nothing depends on it being taken.
void AdviseSequentialReading(int fd);
// Back to the kernel's ordinary read-ahead once the bulk reading is over.
void AdviseNormalReading(int fd);

}  // namespace he
