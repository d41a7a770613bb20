// F2: makes the visible page permanent after Shift-J and Shift-A. Whether a
// write is allowed at all is read from the screen (the colour of the page's
// first digit) and from EditSessionFlag; a truncation mark left by edit mode
// cuts the file instead. A write counts as done only once it is on disk: any
// failure is reported and the file is left as it was. Nothing is written into
// a file that is no longer the one the page was read from, or that changed
// since the read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "edit/commands.h"
#include "editor/commands.h"
#include "editor/page_read.h"
#include "editor/reason_text.h"
#include "editor/rebuild.h"
#include "editor/status_texts.h"
#include "editor/undo.h"
#include "files/file_layer.h"
#include "files/termination_guard.h"
#include "screen/keys.h"

namespace he {

namespace {

constexpr int kBoxTopRow = 15;
constexpr int kBoxLeftCol = 26;
constexpr int kShadowBottomRow = 22;
constexpr int kShadowRightCol = 56;
constexpr int kKeysRow = 20;
constexpr int kShiftJCol = 28;
constexpr int kShiftACol = 46;
constexpr int kBusyFirstRow = 16;
constexpr double kRedPageSeconds = 0.5;

constexpr std::string_view kBoxBlanks = "                              ";  // 30 blanks

constexpr std::array<std::string_view, 7> kConfirmBox{
    kBoxBlanks,
    "  De zichtbare pagina ! naar  ",
    "  file terugschrijven op het  ",
    "  nu zichtbare file-adres.    ",
    "  Zeker weten? Doe dan eerst  ",
    "  Shift-J en daarna Shift-A.  ",
    kBoxBlanks,
};

// Over rows 16 to 20; rows 15 and 21 keep their blank lines.
constexpr std::array<std::string_view, 5> kBusyNotice{
    kBoxBlanks, kBoxBlanks, "           Bezig...           ", kBoxBlanks, kBoxBlanks,
};

constexpr std::string_view kShiftJ = "Shift-J";
constexpr std::string_view kShiftA = "Shift-A";

// Allowed for a page that starts inside the file, and for one beyond its end
// only when edit mode was used on it; refused for any other colour.
bool CheckWriteAllowed(Editor& ed) {
  const int attr = ed.screen.ReadCellAttr(kPageFirstRow, kFirstHexCol);
  const bool allowed =
      attr == kAttrInFile || (attr == kAttrBeyondEnd && ed.edit.EditSessionFlag == 1);
  ed.edit.EditSessionFlag = 0;
  return allowed;
}

void DrawConfirmBox(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kWhite, kRed);
  s.PlaceCursor(kBoxTopRow, kBoxLeftCol);
  for (std::string_view line : kConfirmBox) {
    s.PlaceCursor(0, kBoxLeftCol);
    s.PrintText(line, true);
  }
  DrawShadow(ed, kBoxLeftCol, kShadowBottomRow, kShadowRightCol, kBoxTopRow);
}

// Waits for the next key into KeyText; true when it is exactly the letter and
// Shift came with it.
bool ShiftedLetterGiven(Editor& ed, std::string_view letter) {
  const KeyEvent key = ed.screen.WaitKeyEvent();
  ed.texts.KeyText = key.text;
  return key.text == letter && key.shift;
}

void MarkKeyGiven(TextScreen& s, int col, std::string_view word) {
  s.SetColours(kYellow, kRed);
  s.PlaceCursor(kKeysRow, col);
  s.PrintText(word);
}

// How many of Shift-J and then Shift-A were given: 0, 1 or 2. Keys typed
// before the box appeared are thrown away, so they cannot confirm it.
int ConfirmShiftKeys(Editor& ed) {
  while (!ed.screen.ReadKey().empty()) {
  }
  if (!ShiftedLetterGiven(ed, "J")) return 0;
  MarkKeyGiven(ed.screen, kShiftJCol, kShiftJ);
  if (!ShiftedLetterGiven(ed, "A")) return 1;
  MarkKeyGiven(ed.screen, kShiftACol, kShiftA);
  return 2;
}

// Shown at once: a truncation of a large file takes a while.
void ShowBusyNotice(TextScreen& s) {
  s.SetColours(kYellow, kRed);
  s.PlaceCursor(kBusyFirstRow, kBoxLeftCol);
  for (std::string_view line : kBusyNotice) {
    s.PlaceCursor(0, kBoxLeftCol);
    s.PrintText(line, true);
  }
  s.Refresh();
}

// The whole page inside the file; on the page where the file ends, its file
// bytes, or as far as edit mode typed past the end.
uint64_t BytesToWrite(const Editor& ed, uint64_t file_length) {
  const uint64_t typed = static_cast<uint64_t>(std::max(0, ed.edit.EditExtent)) +
                         (ed.edit.LastByteReached == 1 ? 1 : 0);
  if (file_length <= ed.view.PagePosition) return std::min<uint64_t>(typed, kPageSize);
  const uint64_t in_file = file_length - ed.view.PagePosition;
  if (in_file >= kPageSize) return kPageSize;
  if (static_cast<uint64_t>(std::max(0, ed.edit.EditExtent)) < in_file) return in_file;
  return std::min<uint64_t>(typed, kPageSize);
}

// Puts back what a failed write may have changed: the old bytes, and the old
// length when the write had grown the file.
bool RestoreOldContent(Editor& ed, const std::string& old_bytes, uint64_t old_length) {
  bool restored = old_bytes.empty() || static_cast<bool>(ed.files.WriteAt(
                                           kEditedFile, ed.view.PagePosition + 1, old_bytes));
  // A length that cannot be read may have grown: cut back all the same.
  if (uint64_t length = 0; !ed.files.ReadLength(kEditedFile, length) || length > old_length)
    restored = ed.files.SetLength(kEditedFile, old_length) && restored;
  return ed.files.Flush(kEditedFile) && restored;
}

std::string Reason(const FileOutcome& failed) {
  return ReasonText(failed.error().error);
}

// A failed write: undone when it changed anything. "deels geschreven" only
// when bytes did get in and could not be taken out again.
std::string WriteFailure(Editor& ed, const FileOutcome& failed, const std::string& old_bytes,
                         uint64_t old_length, bool& unchanged) {
  const std::string reason = Reason(failed);
  uint64_t length = 0;
  const bool touched = ed.files.LastWriteDone() > 0 || !ed.files.ReadLength(kEditedFile, length) ||
                       length != old_length;
  unchanged = !touched || RestoreOldContent(ed, old_bytes, old_length);
  return (unchanged ? status::kWriteFailedUnchanged : status::kWriteFailedPartly).With(reason);
}

// Writes the page's first bytes at the page; nothing when they are on disk,
// else the message for the user.
std::optional<std::string> WritePage(Editor& ed) {
  if (!ed.files.IsOpen(kEditedFile)) return std::string(status::kNoFileOpen.text);
  if (ed.files.Mode(kEditedFile) != OpenMode::kReadWrite)
    return std::string(status::kOpenedReadOnly.text);
  if (std::string refusal = RefusalSinceRead(ed); !refusal.empty()) return refusal;
  uint64_t old_length = 0;
  if (const FileOutcome known = ed.files.ReadLength(kEditedFile, old_length); !known)
    return status::kLengthUnknown.With(Reason(known));
  const uint64_t count = BytesToWrite(ed, old_length);
  if (count == 0) return std::nullopt;

  const uint64_t page = ed.view.PagePosition;
  // A write that grows the file and overwrites some of it keeps the bytes it
  // overwrites for its undo in a file of their own: no one call could put
  // them and the old length back together.
  const bool grows = page + count > old_length;
  const uint64_t overwritten = page < old_length ? std::min(count, old_length - page) : 0;
  PendingChange change =
      BeginChange(ed, ChangeKind::kPageWrite, page, count, page, grows ? overwritten : 0);
  TerminationGuard guard;
  std::string old_bytes(overwritten, '\0');
  if (const FileOutcome read = ed.files.ReadAt(kEditedFile, page + 1, old_bytes); !read)
    return status::kWriteFailedUnchanged.With(Reason(read));
  if (!grows) change.step.old_bytes = old_bytes;
  change.step.new_bytes = ed.view.PageBuffer.substr(0, count);
  if (const FileOutcome written = ed.files.WriteAt(
          kEditedFile, page + 1, std::string_view(ed.view.PageBuffer).substr(0, count));
      !written) {
    bool unchanged = false;
    std::string failure = WriteFailure(ed, written, old_bytes, old_length, unchanged);
    if (unchanged) {
      ChangeRolledBack(ed, change);
    } else {
      ChangeLeftUnknown(ed);
    }
    return failure;
  }
  const FileOutcome flushed = ed.files.Flush(kEditedFile);
  ChangeMade(ed, std::move(change));  // written, if not yet on disk: u can take it back
  if (!flushed) return status::kFlushFailed.With(Reason(flushed));
  return std::nullopt;
}

// The written page on red for a moment, as the file now holds it.
void ShowRedPage(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kWhite, kRed);
  RenderPage(ed);
  s.SetColours(kLightGrey, kBlue);
  s.Pause(kRedPageSeconds);
}

uint64_t TruncatedLength(const Editor& ed) {
  const auto offset = static_cast<uint64_t>(ed.mark.TruncateOffset);
  const uint64_t page = ed.mark.TruncatePagePosition;
  return page > UINT64_MAX - offset ? UINT64_MAX : page + offset;
}

// Cuts the file at the mark (or lengthens it with zeros when the mark lies
// beyond its end); the mark stays when that fails.
void TruncateAtMark(Editor& ed) {
  if (ed.mark.TruncateFileName != ed.FileName)
    return ShowStatusMessage(ed, status::kMarkOfOtherFile.text);
  const RebuildPlan plan{.head_length = TruncatedLength(ed)};
  if (ed.files.Mode(kEditedFile) != OpenMode::kReadWrite) {
    RebuildShowingFailure(ed, plan);  // only to say why not
    return;
  }
  uint64_t old_length = 0;
  if (const FileOutcome known = ed.files.ReadLength(kEditedFile, old_length); !known)
    return ShowStatusMessage(ed, status::kLengthUnknown.With(Reason(known)));
  const uint64_t length = plan.head_length;
  PendingChange change = length > old_length
                             ? BeginChange(ed, ChangeKind::kExtend, length, length - old_length)
                             : BeginChange(ed, ChangeKind::kCut, length, old_length - length,
                                           length, old_length - length);
  if (RebuildShowingFailure(ed, plan)) {
    ed.mark.TruncateOffset = kNoTruncation;
    ChangeMade(ed, std::move(change));
  } else if (!ed.files.IsOpen(kEditedFile)) {
    ChangeLeftUnknown(ed);  // the new content took the name, but it did not reopen
  }
}

// A pending cut is never blind: the box speaks of the page, so the status
// area says what the mark will make of the file, while the box waits.
bool ShowCutNotice(Editor& ed) {
  if (ed.mark.TruncateOffset <= kNoTruncation || ed.mark.TruncateFileName != ed.FileName)
    return false;
  if (ed.files.Mode(kEditedFile) != OpenMode::kReadWrite) return false;  // refused anyway
  const uint64_t length = TruncatedLength(ed);
  const bool shorter = length < ed.files.FileLength(kEditedFile);
  ShowStatusMessage(
      ed, (shorter ? status::kCutShorter : status::kCutLonger).With(std::to_string(length)));
  return true;
}

void WriteConfirmed(Editor& ed) {
  ShowBusyNotice(ed.screen);
  if (ed.mark.TruncateOffset > kNoTruncation) return TruncateAtMark(ed);
  if (const std::optional<std::string> failure = WritePage(ed))
    return ShowStatusMessage(ed, *failure);
  ShowRedPage(ed);
}

// A page whose read failed holds zeros the file may not have: it is never
// written. It stays on screen as it is, edits and all, with the message.
bool RefusedAsUnread(Editor& ed) {
  if (ed.view.PageReadError == 0 || ed.mark.TruncateOffset > kNoTruncation) return false;
  ShowStatusMessage(ed, status::kPageUnread.text);
  ed.view.ReloadSkip = 1;
  return true;
}

// What refuses F2 whatever the user would confirm: a mark set in another
// file, no file, a file open for reading only, a file no longer as the page
// was read. Said at once, without the box: asking for Shift-J and Shift-A
// first would promise a write that cannot come. The write checks the file
// again after the confirmation, for a change made while the box is up.
// A cut speaks as the rebuild that makes it, a page write as itself.
std::string RefusalBeforeBox(Editor& ed) {
  const bool cut = ed.mark.TruncateOffset > kNoTruncation;
  if (cut && ed.mark.TruncateFileName != ed.FileName)
    return std::string(status::kMarkOfOtherFile.text);
  if (!ed.files.IsOpen(kEditedFile))
    return cut ? RebuildMessage(FileError{FileStep::kNotOpen, 0, ed.FileName})
               : std::string(status::kNoFileOpen.text);
  if (ed.files.Mode(kEditedFile) != OpenMode::kReadWrite)
    return cut ? RebuildMessage(FileError{FileStep::kReadOnly, 0, ed.FileName})
               : std::string(status::kOpenedReadOnly.text);
  return ed.view.PageSource ? std::string(RefusalSinceRead(ed)) : std::string();
}

bool RefusedBeforeBox(Editor& ed) {
  const std::string refusal = RefusalBeforeBox(ed);
  if (refusal.empty()) return false;
  ShowStatusMessage(ed, refusal);
  ed.view.ReloadSkip = 1;  // the page stays as shown, edits and all
  return true;
}

}  // namespace

void WriteBack(Editor& ed) {
  if (CheckWriteAllowed(ed) && !RefusedAsUnread(ed) && !RefusedBeforeBox(ed)) {
    DrawConfirmBox(ed);
    const bool noticed = ShowCutNotice(ed);
    const bool confirmed = ConfirmShiftKeys(ed) == 2;
    if (noticed) ShowStatusMessage(ed, "");  // it spoke of the future only
    if (confirmed) WriteConfirmed(ed);
  }
  ed.screen.SetColours(kLightGrey, kBlue);
  // A key given during the confirmation (Escape, "A") is not acted on.
  ed.texts.KeyText.clear();
  ShowFileSize(ed);
}

}  // namespace he
