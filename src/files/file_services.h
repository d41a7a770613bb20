// The file half of the service layer: numbered binary files with 1-based
// positions on POSIX descriptors with 64-bit offsets.
//
// The files room expects SIGXFSZ ignored for the whole process, as the signal
// module sets it at start (terminal/signals.h): a write past a file-size limit
// then fails with EFBIG, which the write-back and the rebuild undo or roll
// back, instead of killing the process in the middle of the write. The room
// sets no signal disposition itself; the program has one owner of signals.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_error.h"
#include "files/kept_stream.h"

namespace he {

inline constexpr int kMaxFileNumber = 254;
inline constexpr int kEditedFile = 1;

enum class OpenMode { kClosed, kReadWrite, kReadOnly };

// What an open file was when a page was read from it: which file (device and
// inode), how long, and when it was last changed. A write goes ahead only
// while the name still leads to that file and the rest is unchanged.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t length = 0;
  int64_t changed_seconds = 0;
  int64_t changed_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// kCannotTell: a call to look failed (its errno is given with it); the file
// may well be as it was.
enum class StampCheck { kSame, kNameMoved, kChanged, kCannotTell };

enum class DataFound { kData, kNoMoreData, kCannotTell };

class FileTable {
 public:
  // What an open rule tells besides the descriptor.
  struct Opened {
    OpenMode mode = OpenMode::kClosed;
    bool created = false;  // the rule made the file because it did not exist
    int refusal = 0;       // why a read-write open gave way to a read-only one
  };

  FileTable() = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  ~FileTable();

  // Read-write, else create, else read-only. Fails on an empty name, a
  // directory, a number out of range or already open, and on a missing file
  // that cannot be created (with the create's errno). Never waits for the
  // other end of a FIFO; what is neither a regular file nor a block device
  // stays without waiting, so that no read of it can hang.
  FileOutcome OpenBinary(const std::string& name, int number);
  // For reading only, never creating: what the read-only start opens with.
  FileOutcome OpenBinaryReadOnly(const std::string& name, int number);
  // Fills all of buf from 1-based position on; zeros past the end and from
  // where a read failed. A closed number leaves buf alone. A stream (a FIFO,
  // a terminal: reads without offsets) reads as the bytes it brought so far,
  // taking what it has now without waiting; a page of none of them fails
  // with EAGAIN ("no data now").
  FileOutcome ReadAt(int number, uint64_t position, std::string& buf);
  FileOutcome ReadAt(int number, uint64_t position, void* data, size_t size);
  // Writes all of buf from position on. Fails when closed, read-only or refused;
  // a write the file size limit would stop part of the way is refused whole.
  FileOutcome WriteAt(int number, uint64_t position, std::string_view buf);
  // How many bytes the last WriteAt put into the file, also when it failed.
  size_t LastWriteDone() const { return last_write_done_; }
  // 0 when closed or not known; block devices too; a stream, the bytes it brought so far.
  uint64_t FileLength(int number) const;
  // Whether the file is a stream, whose length grows as it brings bytes.
  bool Streams(int number) const;
  // The file's length, or why it cannot be told (closed, a failed fstat).
  FileOutcome ReadLength(int number, uint64_t& length) const;
  // The same, and whether the file may have holes: false when its blocks
  // cover its length (what NextData would find is then all data), true when
  // it cannot be told so.
  FileOutcome ReadLength(int number, uint64_t& length, bool& may_have_holes) const;
  // Why the read-write open of the file open under number was refused, when
  // it opened for reading only instead; 0 otherwise.
  int ReadWriteRefusal(int number) const;
  uint64_t Links(int number) const;  // the names the file has; 0 when closed
  void CloseFile(int number);        // 0 closes every file
  // Closes the file the user leaves (at o, at the end): one this table
  // created because it did not exist, still empty and never written through
  // it, is removed again while its name still leads to it.
  void LeaveFile(int number);
  FileOutcome Flush(int number);  // fdatasync
  // Cuts the file to `length` bytes, or lengthens it with zeros.
  FileOutcome SetLength(int number, uint64_t length);
  // Where the first data at or after offset `from` lies: [start, end), a hole
  // after it. kCannotTell where the file system keeps no holes apart.
  DataFound NextData(int number, uint64_t from, uint64_t& start, uint64_t& end);

  // The open file as it is now; empty when closed or fstat fails (errno kept).
  std::optional<FileStamp> Stamp(int number);
  // Whether the name still leads to the file open under number and the file
  // is still as the stamp says.
  // `error` holds the errno of a kCannotTell.
  StampCheck Check(int number, const std::string& name, const FileStamp& stamp, int& error);

  OpenMode Mode(int number) const;
  bool IsOpen(int number) const { return Mode(number) != OpenMode::kClosed; }
  int Descriptor(int number) const;  // -1 when closed

 private:
  using OpenRule = int (*)(const std::string& name, Opened& opened);
  FileOutcome Open(const std::string& name, int number, OpenRule rule);

  struct Slot {
    int fd = -1;
    OpenMode mode = OpenMode::kClosed;
    std::string created_name;            // the name of a file created here and not written since
    int refusal = 0;                     // Opened::refusal
    std::unique_ptr<KeptStream> stream;  // a file that cannot seek: what it brought
  };
  void MarkWritten(Slot& slot);
  bool Valid(int number) const { return number >= 1 && number <= kMaxFileNumber; }
  std::array<Slot, kMaxFileNumber + 1> slots_{};
  size_t last_write_done_ = 0;
};

// Case-insensitive on the name; "temp" falls back to TMPDIR when no TEMP is set.
std::string EnvironmentValue(std::string_view name);
bool ChangeDirectory(const std::string& path);

}  // namespace he
