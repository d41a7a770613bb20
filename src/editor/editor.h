// The program-wide state, under the names the editor's design uses for it.
// Every command is a function taking Editor&.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/history.h"
#include "editor/screen_layout.h"
#include "files/file_services.h"
#include "screen/text_screen.h"

namespace he {

inline constexpr int kNoTruncation = -1;
inline constexpr int kNoEditCursor = -1;
inline constexpr int kMaxPatternLength = 128;
inline constexpr int kSearchWindowSize = 51712;

// Where the shown page came from: the file as it was at the read, and the
// page's bytes as read. F2 writes only into that file, unchanged since.
struct PageOrigin {
  FileStamp stamp;
  uint64_t position = 0;
  std::string bytes;
};

// What the visible page is and how it is shown.
struct ViewState {
  uint64_t PagePosition = 0;
  std::string PageBuffer = std::string(kPageSize, ' ');
  int32_t ReloadSkip = 0;  // passes that show PageBuffer without reading the file
  int HexAddressMode = 1;
  std::string SavedPage;  // F9's page, empty when none is kept
  // Set at each read of the page; empty when it was not read from a file.
  std::optional<PageOrigin> PageSource;
  int PageReadError = 0;  // errno of the page's failed read; 0 when it was read
  // This pass shows PageBuffer instead of reading the file: edits or a
  // recalled page, which the next pass drops unless a command keeps them.
  bool ShownFromBuffer = false;
};

// What edit mode leaves for the write-back.
struct EditSession {
  int EditSessionFlag = 0;
  int32_t EditExtent = 0;
  int LastByteReached = 0;
  // The page offset under edit mode's cursor while edit mode runs.
  int EditCursor = kNoEditCursor;
};

// A Backspace mark that cuts the file at the next write-back.
struct TruncationMark {
  int32_t TruncateOffset = kNoTruncation;
  // The page the mark was set on: the cut stays where the user put it, also
  // when F2 comes on another page.
  uint64_t TruncatePagePosition = 0;
  // The file the mark was set in: another file opened since is never cut by it.
  std::string TruncateFileName;
};

struct SearchState {
  int HexSearch = 0;
  int NegativeSearch = 0;
  std::string LastSearchText;
  int WildcardChar = '*';
  uint8_t SearchMask = 0xFF;
  std::array<uint8_t, kMaxPatternLength> SearchPattern{};
  int64_t PatternLength = 0;
  // The file offset of the last hit shown in the file open now.
  std::optional<uint64_t> LastHit;
  // The hit display waits for its key: the page shown holds LastHit, while
  // PagePosition is already the byte after it.
  bool HitOnScreen = false;
  // For measurements: called once a scan run has found its hit, before the
  // hit's page is read and drawn. The program sets none.
  void (*OnHitFound)() = nullptr;
};

// The fixed texts of the frame, the last key and the last answer.
struct Texts {
  std::string TitleText;
  std::string KeyBarTop;
  std::string KeyBarBottom;
  std::string KeyText;
  std::string InputText;
};

struct Editor {
  Editor(TextScreen& s, FileTable& f) : screen(s), files(f) {}

  TextScreen& screen;
  FileTable& files;

  std::string FileName;
  // Started with --read-only: every file is opened for reading only, also at o.
  bool ReadOnly = false;
  ViewState view;
  EditSession edit;
  TruncationMark mark;
  SearchState search;
  Texts texts;
  // The changes made to the open file, for u; let go at o and at the end.
  UndoHistory history;
};

}  // namespace he
