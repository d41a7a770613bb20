#include "files/file_services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

#include "files/created_files.h"
#include "files/file_layer.h"

namespace he {

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// A FIFO without a writer would hold a read-only open forever: every open is
// made without waiting.
constexpr int kNoWait = O_NONBLOCK;

const FileLayer& Sys() {
  return ActiveFileLayer();
}

// Regular files and block devices are read at full speed and block only for
// the disk. Anything else (a terminal, a FIFO, a device such as /dev/kmsg)
// may make a read wait forever: it stays without waiting, and "no data now"
// comes back as a failed read (EAGAIN).
bool ReadsOnlyWaitForTheDisk(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

int OpenName(const std::string& name, int flags, mode_t mode) {
  return Retried(Sys().open, name.c_str(), flags, mode);
}

// Opens without ever truncating: an existing file keeps its bytes whatever fails.
int OpenByRule(const std::string& name, FileTable::Opened& opened) {
  int fd = OpenName(name, O_RDWR | O_CLOEXEC | kNoWait, 0);
  opened.mode = OpenMode::kReadWrite;
  if (fd < 0 && errno == ENOENT) {
    fd = OpenName(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | kNoWait, 0666);
    opened.created = fd >= 0;
    // Missing and not to be made: the reason is the create's (no access, a
    // read-only file system), not that the file is missing. Only a file made
    // meanwhile by another program is worth the read-only try.
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) {
    opened.refusal = errno;
    fd = OpenName(name, O_RDONLY | O_CLOEXEC | kNoWait, 0);
    opened.mode = OpenMode::kReadOnly;
  }
  return fd;
}

// Never creates: a missing file stays missing.
int OpenForReading(const std::string& name, FileTable::Opened& opened) {
  opened.mode = OpenMode::kReadOnly;
  return OpenName(name, O_RDONLY | O_CLOEXEC | kNoWait, 0);
}

bool StopNoWait(int fd) {
  const int flags = Sys().fcntl(fd, F_GETFL, 0);
  return flags >= 0 && Sys().fcntl(fd, F_SETFL, flags & ~kNoWait) == 0;
}

// Why a descriptor just opened is not kept: a directory, or a file whose
// reads could wait for more than a disk and that cannot be set so; 0 to keep.
int RefusalOfOpened(int fd) {
  struct stat st = {};
  if (Sys().fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (ReadsOnlyWaitForTheDisk(st) && !StopNoWait(fd)) return errno;
  return 0;
}

constexpr uint64_t kStatBlockBytes = 512;  // the unit of st_blocks

uint64_t LengthOf(int fd, const struct stat& st) {
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    return Sys().ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

// The file size limit (ulimit -f) stops a write of a regular file at the
// limit; checked beforehand, a page write is whole or not made at all.
bool WithinSizeLimit(int fd, uint64_t end) {
  struct stat st = {};
  if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  rlimit limit{};
  if (Sys().getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return end <= static_cast<uint64_t>(limit.rlim_cur);
}

// Reads without offsets (a FIFO, a terminal, a socket): nothing can seek it.
bool IsStream(int fd) {
  return Sys().lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

// The terminal the editor takes its keys from: one of its standard
// descriptors' terminals, or the controlling terminal by its own name.
bool IsOwnTerminal(int fd) {
  constexpr unsigned kTtyMajor = 5, kTtyMinor = 0;  // /dev/tty
  struct stat st = {};
  if (Sys().fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (major(st.st_rdev) == kTtyMajor && minor(st.st_rdev) == kTtyMinor) return true;
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat other = {};
    if (Sys().fstat(standard, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev)
      return true;
  }
  return false;
}

std::unique_ptr<KeptStream> StreamOf(int fd) {
  if (!IsStream(fd)) return nullptr;
  return std::make_unique<KeptStream>(IsOwnTerminal(fd));
}

// A page of a stream: the bytes it brought so far, taking what it has now.
// A page with none of them is "no data now" (EAGAIN), or past the most that
// is kept (EFBIG).
FileOutcome ReadStream(KeptStream& stream, int fd, uint64_t offset, unsigned char* out,
                       size_t size) {
  const uint64_t end = offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
  const int error = stream.TakeUpTo(fd, end);
  if (stream.CopyOut(offset, out, size) > 0 || size == 0) return {};
  if (error != 0) return FileError{FileStep::kRead, error, {}};
  return FileError{FileStep::kRead, offset >= kMostKeptStreamBytes ? EFBIG : EAGAIN, {}};
}

}  // namespace

FileTable::~FileTable() {
  CloseFile(0);
}

FileOutcome FileTable::OpenBinary(const std::string& name, int number) {
  return Open(name, number, OpenByRule);
}

FileOutcome FileTable::OpenBinaryReadOnly(const std::string& name, int number) {
  return Open(name, number, OpenForReading);
}

FileOutcome FileTable::Open(const std::string& name, int number, OpenRule rule) {
  if (!Valid(number) || slots_[number].fd >= 0 || name.empty())
    return FileError{FileStep::kOpen, name.empty() ? ENOENT : EBADF, {}};
  Opened opened;
  const int fd = rule(name, opened);
  if (fd < 0) return FileError{FileStep::kOpen, errno, {}};
  if (const int refused = RefusalOfOpened(fd); refused != 0) {
    if (opened.created) RemoveIfUnused(fd, name.c_str());
    Sys().close(fd);
    return FileError{FileStep::kOpen, refused, {}};
  }
  slots_[number] =
      Slot{fd, opened.mode, opened.created ? name : std::string(), opened.refusal, StreamOf(fd)};
  if (opened.created) RememberCreatedFile(fd, name);
  return {};
}

void FileTable::MarkWritten(Slot& slot) {
  if (slot.created_name.empty()) return;
  ForgetCreatedFile(slot.fd);
  slot.created_name.clear();
}

FileOutcome FileTable::ReadAt(int number, uint64_t position, void* data, size_t size) {
  if (!IsOpen(number)) return FileError{FileStep::kNotOpen, EBADF, {}};
  auto* out = static_cast<unsigned char*>(data);
  // Position 0 is offset + 1 wrapped around from the last offset: far past the end.
  const uint64_t offset = position - 1;
  // Offsets past the largest a file can have read as the end of the file. A
  // read whose end would pass 2^63 - 1 is refused whole (EINVAL), so it stops
  // there: no file reaches it.
  const size_t within =
      offset >= kMaxOffset ? 0 : static_cast<size_t>(std::min<uint64_t>(size, kMaxOffset - offset));
  Slot& slot = slots_[number];
  if (slot.stream) return ReadStream(*slot.stream, slot.fd, offset, out, size);
  size_t done = 0;
  const int error = ReadFully(slot.fd, out, within, offset, done);
  std::memset(out + done, 0, size - done);  // past the end, or from the failure on
  if (error != 0) return FileError{FileStep::kRead, error, {}};
  return {};
}

FileOutcome FileTable::ReadAt(int number, uint64_t position, std::string& buf) {
  // A closed number leaves the buffer as it was.
  if (!IsOpen(number)) return FileError{FileStep::kNotOpen, EBADF, {}};
  return ReadAt(number, position, buf.data(), buf.size());
}

FileOutcome FileTable::WriteAt(int number, uint64_t position, std::string_view buf) {
  last_write_done_ = 0;
  if (Mode(number) != OpenMode::kReadWrite || position == 0)
    return FileError{IsOpen(number) ? FileStep::kReadOnly : FileStep::kNotOpen, EBADF, {}};
  const uint64_t offset = position - 1;
  if (offset > kMaxOffset || buf.size() > kMaxOffset - offset)
    return FileError{FileStep::kTooLarge, EFBIG, {}};
  if (!buf.empty() && !WithinSizeLimit(slots_[number].fd, offset + buf.size()))
    return FileError{FileStep::kTooLarge, EFBIG, {}};
  const int error = WriteFully(slots_[number].fd, buf.data(), buf.size(), offset, last_write_done_);
  // A file this table made counts as written once a byte went into it.
  if (last_write_done_ > 0) MarkWritten(slots_[number]);
  if (error != 0) return FileError{FileStep::kWrite, error, {}};
  return {};
}

FileOutcome FileTable::SetLength(int number, uint64_t length) {
  if (Mode(number) != OpenMode::kReadWrite)
    return FileError{IsOpen(number) ? FileStep::kReadOnly : FileStep::kNotOpen, EBADF, {}};
  if (length > kMaxOffset) return FileError{FileStep::kTooLarge, EFBIG, {}};
  if (Retried(Sys().ftruncate, slots_[number].fd, static_cast<off_t>(length)) != 0)
    return FileError{FileStep::kWrite, errno, {}};
  return {};
}

DataFound FileTable::NextData(int number, uint64_t from, uint64_t& start, uint64_t& end) {
  if (!IsOpen(number)) return DataFound::kCannotTell;
  if (from > kMaxOffset) return DataFound::kNoMoreData;
  const int fd = slots_[number].fd;
  const off_t data = Sys().lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? DataFound::kNoMoreData : DataFound::kCannotTell;
  const off_t hole = Sys().lseek(fd, data, SEEK_HOLE);
  if (hole <= data) return DataFound::kCannotTell;
  start = static_cast<uint64_t>(data);
  end = static_cast<uint64_t>(hole);
  return DataFound::kData;
}

bool FileTable::Streams(int number) const {
  return IsOpen(number) && slots_[number].stream != nullptr;
}

uint64_t FileTable::FileLength(int number) const {
  uint64_t length = 0;
  return ReadLength(number, length) ? length : 0;
}

FileOutcome FileTable::ReadLength(int number, uint64_t& length) const {
  bool may_have_holes = true;
  return ReadLength(number, length, may_have_holes);
}

FileOutcome FileTable::ReadLength(int number, uint64_t& length, bool& may_have_holes) const {
  length = 0;
  may_have_holes = true;
  if (!IsOpen(number)) return FileError{FileStep::kNotOpen, EBADF, {}};
  if (Streams(number)) {
    length = slots_[number].stream->length();
    return {};
  }
  struct stat st = {};
  if (Sys().fstat(slots_[number].fd, &st) != 0) return FileError{FileStep::kRead, errno, {}};
  length = LengthOf(slots_[number].fd, st);
  // Blocks preallocated past the end may hide a hole: then the scan only
  // reads zeros it could have passed over.
  may_have_holes =
      !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_blocks) * kStatBlockBytes < length;
  return {};
}

int FileTable::ReadWriteRefusal(int number) const {
  return IsOpen(number) ? slots_[number].refusal : 0;
}

uint64_t FileTable::Links(int number) const {
  struct stat st = {};
  if (!IsOpen(number) || Sys().fstat(slots_[number].fd, &st) != 0) return 0;
  return st.st_nlink;
}

std::optional<FileStamp> FileTable::Stamp(int number) {
  if (!IsOpen(number)) {
    errno = EBADF;
    return std::nullopt;
  }
  const int fd = slots_[number].fd;
  struct stat st = {};
  if (Sys().fstat(fd, &st) != 0) return std::nullopt;
  return FileStamp{.device = st.st_dev,
                   .inode = st.st_ino,
                   .length = Streams(number) ? FileLength(number) : LengthOf(fd, st),
                   .changed_seconds = st.st_mtim.tv_sec,
                   .changed_nanoseconds = st.st_mtim.tv_nsec};
}

StampCheck FileTable::Check(int number, const std::string& name, const FileStamp& stamp,
                            int& error) {
  error = 0;
  const std::optional<FileStamp> now = Stamp(number);
  if (!now) {
    error = errno;
    return IsOpen(number) ? StampCheck::kCannotTell : StampCheck::kChanged;
  }
  struct stat named = {};
  // A file renamed over the name, or the name deleted: the open file has no
  // name the user knows any more. Any other failure only says it cannot tell.
  if (name.empty()) return StampCheck::kNameMoved;
  if (Sys().stat(name.c_str(), &named) != 0) {
    error = errno;
    return error == ENOENT || error == ENOTDIR ? StampCheck::kNameMoved : StampCheck::kCannotTell;
  }
  if (named.st_dev != now->device || named.st_ino != now->inode) return StampCheck::kNameMoved;
  return *now == stamp ? StampCheck::kSame : StampCheck::kChanged;
}

void FileTable::CloseFile(int number) {
  if (number == 0) {
    for (int n = 1; n <= kMaxFileNumber; ++n) CloseFile(n);
    return;
  }
  if (!IsOpen(number)) return;
  ForgetCreatedFile(slots_[number].fd);
  Sys().close(slots_[number].fd);
  slots_[number] = Slot{};
}

void FileTable::LeaveFile(int number) {
  if (!IsOpen(number)) return;
  const Slot& slot = slots_[number];
  if (!slot.created_name.empty()) RemoveIfUnused(slot.fd, slot.created_name.c_str());
  CloseFile(number);
}

FileOutcome FileTable::Flush(int number) {
  if (!IsOpen(number)) return FileError{FileStep::kNotOpen, EBADF, {}};
  // A device or pipe that keeps nothing to flush is flushed all the same.
  if (Sys().fdatasync(slots_[number].fd) == 0 || errno == EINVAL || errno == EROFS) return {};
  return FileError{FileStep::kFlush, errno, {}};
}

OpenMode FileTable::Mode(int number) const {
  return Valid(number) ? slots_[number].mode : OpenMode::kClosed;
}

int FileTable::Descriptor(int number) const {
  return Valid(number) ? slots_[number].fd : -1;
}

std::string EnvironmentValue(std::string_view name) {
  if (name.empty()) return "";
  const std::string wanted(name);
  if (const char* exact = getenv(wanted.c_str())) return exact;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && static_cast<size_t>(eq - *e) == name.size() &&
        strncasecmp(*e, wanted.c_str(), name.size()) == 0)
      return eq + 1;
  }
  if (strcasecmp(wanted.c_str(), "temp") == 0)
    if (const char* tmpdir = getenv("TMPDIR")) return tmpdir;
  return "";
}

bool ChangeDirectory(const std::string& path) {
  return !path.empty() && Sys().chdir(path.c_str()) == 0;
}

}  // namespace he
