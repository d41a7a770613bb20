// The undo history of the open file: the changes this editor made to it, the
// newest last, each with what its undo needs. A page write keeps the bytes it
// replaced in memory (at most 512); a delete or a cut keeps the bytes it
// removed in a private unnamed file (files/saved_run.h), and so does a page
// write that grew the file; an insert keeps nothing but its place and count.
// It holds at most kMostUndoSteps steps, and its saved runs at most half of
// the disk that would be free without them; the oldest step goes first.
// A step taken back waits for a redo with what it kept, until the next change.
// Opening another file and the end of the program let it all go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "files/file_services.h"
#include "files/saved_run.h"

namespace he {

inline constexpr size_t kMostUndoSteps = 100;

enum class ChangeKind : uint8_t {
  kPageWrite,  // F2 wrote the page (and may have grown the file)
  kDelete,     // v removed a run
  kInsert,     // t put in a run of zeros
  kCut,        // the file was made shorter at its end (F2 at a mark)
  kExtend,     // the file was lengthened with zeros at its end
};

// One change, as its undo needs it.
struct UndoStep {
  ChangeKind kind = ChangeKind::kPageWrite;
  uint64_t position = 0;    // where it acted: the page, the delete or insert, the new end
  uint64_t count = 0;       // bytes written, deleted, inserted, cut off or added
  uint64_t old_length = 0;  // the file's length before it
  std::string old_bytes;    // what a page write replaced, when the length stayed
  std::string new_bytes;    // what a page write wrote, for its redo
  SavedRun saved;           // what a delete or cut removed; a growing page write's old bytes
  uint32_t old_mode = 0;    // permission bits before it: a write may clear set-id bits
  uint32_t new_mode = 0;    // and after it
  int address_mode = 1;     // HexAddressMode when it was made, for its text
};

// What a step did, in the words of the status area ("16 bytes verwijderd").
std::string StepText(const UndoStep& step);

class UndoHistory {
 public:
  UndoHistory() = default;
  UndoHistory(const UndoHistory&) = delete;
  UndoHistory& operator=(const UndoHistory&) = delete;

  // For a panel: how many steps u can take back, and what the last one did
  // ("" when there is none).
  size_t count() const { return steps_.size(); }
  size_t RedoCount() const { return undone_.size(); }
  std::string LastStepText() const;
  // The disk the saved runs take now.
  uint64_t HeldBytes() const;  // the steps that can be redone included

  // The file as this editor last left it: an undo goes ahead only while the
  // file is still so. Empty while nothing is kept.
  const std::optional<FileStamp>& LeftAs() const { return left_as_; }
  void SetLeftAs(const FileStamp& stamp) { left_as_ = stamp; }

  // A change was made; the file is now as `after` says. False when the
  // oldest step had to go to stay within kMostUndoSteps. The steps waiting
  // for a redo go: they lead from a file that is no more.
  bool Push(UndoStep step, const FileStamp& after);
  UndoStep& Last() { return steps_.back(); }
  // The last step was taken back; the file is now as `after` says.
  void PopLast(const FileStamp& after);
  UndoStep& LastUndone() { return undone_.back(); }
  // The last step taken back was made again; the file is now as `after` says.
  void Redone(const FileStamp& after);
  // Forgets the oldest step that keeps bytes on disk; false when none does.
  bool DropOldestHoldingDisk();
  // Lets everything go: the saved runs' files are closed.
  void Clear();

 private:
  std::deque<UndoStep> steps_;
  std::deque<UndoStep> undone_;  // the last one taken back last
  std::optional<FileStamp> left_as_;
};

}  // namespace he
