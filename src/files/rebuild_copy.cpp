// The copy of a rebuild (files/rebuild_copy.h).
#include "files/rebuild_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "files/aligned_reader.h"
#include "files/file_layer.h"

namespace he {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;     // read/write fallback buffer
constexpr size_t kKernelChunk = size_t{32} << 20;  // one copy_file_range call
constexpr uint64_t kWritebackRun = uint64_t{32} << 20;

const FileLayer& Sys() {
  return ActiveFileLayer();
}

bool KernelCopyUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

FileStep StepOfCopyError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? FileStep::kWrite : FileStep::kCopy;
}

// Starts writing the copy to storage in runs of kWritebackRun while the copy
// goes on, waiting for the run before, so that the disk works alongside and
// the final flush finds little left to do. Only a hint: errors surface there.
class Writeback {
 public:
  void Copied(int fd, uint64_t offset, uint64_t length) {
    if (fd != fd_ || offset != start_ + length_) Issue();
    if (length_ == 0) fd_ = fd, start_ = offset;
    length_ += length;
    if (length_ >= kWritebackRun) Issue();
  }

 private:
  void Issue() {
    if (length_ == 0) return;
    Sys().sync_file_range(fd_, static_cast<off_t>(start_), static_cast<off_t>(length_),
                          SYNC_FILE_RANGE_WRITE);
    if (issued_length_ > 0)
      Sys().sync_file_range(
          issued_fd_, static_cast<off_t>(issued_start_), static_cast<off_t>(issued_length_),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    issued_fd_ = fd_, issued_start_ = start_, issued_length_ = length_;
    length_ = 0;
  }

  int fd_ = -1, issued_fd_ = -1;
  uint64_t start_ = 0, length_ = 0;
  uint64_t issued_start_ = 0, issued_length_ = 0;
};

// The memory page of this machine; the usual one when it cannot be told.
size_t PageSize() {
  const long page = Sys().sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : AlignedReadArea::kPage;
}

// Where within a page the buffer for a copy from `from` to `to` sits: as
// `from` does, so that the read out of the page cache runs at full speed;
// but when that puts the write's destination a little ahead of the buffer
// within a page (an insert moves the tail up by a few bytes), the copy into
// the page cache stalls the same way (its loads seem to hit its own recent
// stores: 4K aliasing), and runs almost twice as long. Half a page further
// on keeps both copies clear of it.
uint64_t BufferPlace(uint64_t from, uint64_t to) {
  const uint64_t ahead = (to - from) % AlignedReadArea::kPage;
  return ahead > 0 && ahead < AlignedReadArea::kPage / 2 ? from + AlignedReadArea::kPage / 2 : from;
}

// Moves runs of bytes from one descriptor to another at given offsets.
class Copier {
 public:
  explicit Copier(const std::string& path) : path_(path) {}

  // Copies only the data regions of the source: its holes stay unwritten.
  FileOutcome Copy(int src, const Piece& piece, int dst) {
    const uint64_t end = piece.from + piece.length;
    uint64_t pos = piece.from;
    while (pos < end) {
      uint64_t data = pos, hole = end;
      if (!FindData(src, pos, end, data, hole)) break;  // only a hole is left
      if (FileOutcome failed =
              CopyDense(src, data, dst, piece.to + (data - piece.from), hole - data);
          !failed)
        return failed;
      pos = hole;
    }
    return {};
  }

 private:
  // The next data region in [pos, end); false when there is none. A file
  // system that cannot tell reports everything as data.
  static bool FindData(int src, uint64_t pos, uint64_t end, uint64_t& data, uint64_t& hole) {
    const off_t found = Sys().lseek(src, static_cast<off_t>(pos), SEEK_DATA);
    if (found < 0) return errno != ENXIO;
    if (static_cast<uint64_t>(found) >= end) return false;
    data = static_cast<uint64_t>(found);
    const off_t gap = Sys().lseek(src, found, SEEK_HOLE);
    hole = gap < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(gap), end);
    return true;
  }

  // The kernel copy only where source and target lie alike within a page: there
  // a file system may share or clone whole blocks. Shifted by a few bytes it
  // only splices page by page, slower than the aligned buffered copy.
  FileOutcome CopyDense(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    const size_t page = PageSize();
    const bool aligned = from % page == to % page;
    while (length > 0 && in_kernel_ && aligned) {
      off_t in = static_cast<off_t>(from), out = static_cast<off_t>(to);
      const ssize_t n =
          Sys().copy_file_range(src, &in, dst, &out, std::min<uint64_t>(length, kKernelChunk), 0);
      if (n > 0) {
        writeback_.Copied(dst, to, static_cast<uint64_t>(n));
        from += static_cast<uint64_t>(n), to += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
      } else if (n == 0 || KernelCopyUnsupported(errno)) {
        in_kernel_ = false;  // the buffered copy finds out whether the source ended
      } else if (errno != EINTR) {
        return FileFailure(StepOfCopyError(errno), errno, path_);
      }
    }
    return length > 0 ? CopyThroughBuffer(src, from, dst, to, length) : FileOutcome{};
  }

  // Each read lands at the same offset within a memory page as it has within
  // the file, so that the kernel copies whole pages (several times faster),
  // and every read after the first ends on a page boundary.
  FileOutcome CopyThroughBuffer(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    if (!buffer_) {
      try {
        buffer_.emplace(kBlockSize, 0);
      } catch (const std::bad_alloc&) {
        return FileFailure(FileStep::kCopy, ENOMEM, path_);
      }
    }
    Sys().fadvise(src, static_cast<off_t>(from), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
    while (length > 0) {
      const size_t lead = static_cast<size_t>(from % AlignedReadArea::kPage);
      const size_t block = static_cast<size_t>(std::min<uint64_t>(length, kBlockSize - lead));
      char* area = reinterpret_cast<char*>(buffer_->DestinationFor(BufferPlace(from, to)));
      if (FileOutcome failed = ReadBlock(src, from, area, block); !failed) return failed;
      if (FileOutcome failed = WriteBlock(dst, to, area, block); !failed) return failed;
      writeback_.Copied(dst, to, block);
      from += block, to += block, length -= block;
    }
    return {};
  }

  FileOutcome ReadBlock(int fd, uint64_t offset, char* area, size_t size) {
    size_t done = 0;
    if (const int error = ReadFully(fd, area, size, offset, done); error != 0)
      return FileFailure(FileStep::kRead, error, path_);
    if (done < size)
      return FileFailure(FileStep::kRead, ENODATA, path_);  // the file got shorter meanwhile
    return {};
  }

  FileOutcome WriteBlock(int fd, uint64_t offset, const char* area, size_t size) {
    size_t done = 0;
    if (const int error = WriteFully(fd, area, size, offset, done); error != 0)
      return FileFailure(FileStep::kWrite, error, path_);
    return {};
  }

  const std::string& path_;
  bool in_kernel_ = true;
  std::optional<AlignedReadArea> buffer_;
  Writeback writeback_;
};

}  // namespace

FileOutcome CopyPieces(int src, const std::vector<Piece>& pieces, int dst,
                       const std::string& path) {
  Copier copier(path);
  for (const Piece& piece : pieces)
    if (FileOutcome failed = copier.Copy(piece.fd >= 0 ? piece.fd : src, piece, dst); !failed)
      return failed;
  return {};
}

}  // namespace he
