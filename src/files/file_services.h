// The file half of the service layer: numbered binary files with 1-based
// positions on POSIX descriptors with 64-bit offsets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace he {

inline constexpr int kMaxFileNumber = 254;
inline constexpr int kEditedFile = 1;
inline constexpr int kTempFile = 2;

enum class OpenMode { kClosed, kReadWrite, kReadOnly };

class FileTable {
 public:
  FileTable() = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  ~FileTable();

  // Read-write, else create, else read-only. Fails on an empty name, a
  // directory, a number out of range or already open.
  bool OpenBinary(const std::string& name, int number);
  // For reading only, never creating: what the read-only start opens with.
  bool OpenBinaryReadOnly(const std::string& name, int number);
  // Fills all of buf from 1-based position on; zeros past the end. A closed
  // number leaves buf alone. Returns false (and sets errno) on a read error.
  bool ReadAt(int number, uint64_t position, std::string& buf);
  bool ReadAt(int number, uint64_t position, void* data, size_t size);
  // Writes all of buf from position on. False when closed, read-only or refused.
  bool WriteAt(int number, uint64_t position, std::string_view buf);
  uint64_t FileLength(int number) const;  // 0 when closed; block devices too
  void CloseFile(int number);             // 0 closes every file
  bool Flush(int number);                 // fdatasync

  OpenMode Mode(int number) const;
  bool IsOpen(int number) const { return Mode(number) != OpenMode::kClosed; }
  int Descriptor(int number) const;  // -1 when closed
  // errno of the last failed operation on any number.
  int LastError() const { return last_error_; }

 private:
  struct Slot {
    int fd = -1;
    OpenMode mode = OpenMode::kClosed;
  };
  bool Valid(int number) const { return number >= 1 && number <= kMaxFileNumber; }
  std::array<Slot, kMaxFileNumber + 1> slots_{};
  int last_error_ = 0;
};

bool DeleteFile(const std::string& name);
bool RenameFile(const std::string& old_name, const std::string& new_name);
std::string CommandLineText(int argc, const char* const* argv);
// Case-insensitive on the name; "temp" falls back to TMPDIR when no TEMP is set.
std::string EnvironmentValue(std::string_view name);
bool ChangeDirectory(const std::string& path);

}  // namespace he
