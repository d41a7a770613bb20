#include "editor/main_loop.h"

#include <cstdint>
#include <new>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/inspector.h"
#include "editor/page_read.h"
#include "editor/status_texts.h"
#include "screen/keys.h"

#ifndef HE_VERSION
#error "HE_VERSION must come from the build"
#endif

namespace he {

namespace {

constexpr char kSeparator = '\xB3';  // the vertical box-drawing line

std::string JoinSegments(std::initializer_list<std::string_view> segments) {
  std::string bar;
  for (auto seg : segments) {
    if (!bar.empty()) bar += kSeparator;
    bar += seg;
  }
  return bar;
}

std::string MakeTitleText() {
  std::string title = " he " HE_VERSION " - hexadecimale file-editor";
  title.resize(kScreenCols, ' ');
  return title;
}

// Whether the main loop goes on after a key's command.
enum class AfterKey { kGoOn, kEndLoop };

// Escape, read by the main loop itself, is the one key that ends it; a key a
// command reads for itself (an Escape in the write-back's box) never does.
AfterKey Dispatch(Editor& ed, const std::string& key, KeyTable key_table) {
  if (key == keys::Escape) return AfterKey::kEndLoop;
  const std::string upper = UpperCase(key);
  for (const KeyCommand& entry : key_table) {
    const std::string& compared = entry.match == KeyMatch::kEitherCase ? upper : key;
    if (compared == entry.key) {
      entry.action(ed);
      break;
    }
  }
  return AfterKey::kGoOn;
}

void BlankStatusArea(TextScreen& s) {
  for (int row = kStatusFirstRow; row <= kStatusLastRow; ++row) {
    s.PlaceCursor(row, kStatusCol);
    s.PrintText(Blanks(kStatusWidth));
  }
}

void DrawFrame(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kWhite, kMagenta);
  s.PrintText(ed.texts.TitleText, true);
  s.SetColours(kBlue, kLightGrey);
  s.PlaceCursor(kKeyBarTopRow, 1);
  s.PrintText(ed.texts.KeyBarTop);
  s.PlaceCursor(kKeyBarBottomRow, 1);
  s.PrintText(ed.texts.KeyBarBottom);
  ShowFileNameBar(ed);
}

// Every row but the page's, and of the status rows only the size display's
// columns: the status area keeps the command's message.
void BlankFrameRows(TextScreen& s) {
  s.SetColours(kLightGrey, kBlue);
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row >= kPageFirstRow && row <= kPageLastRow) continue;
    const bool shares_status_area = row >= kStatusFirstRow && row <= kStatusLastRow;
    s.PlaceCursor(row, 1);
    s.PrintText(Blanks(shares_status_area ? kStatusCol - 1 : kScreenCols));
  }
}

// Whether a command's own input may have run over the frame.
struct FrameWatch {
  explicit FrameWatch(const TextScreen& s)
      : scrolls(s.ScrollCount()), line_inputs(s.LineInputCount()) {}
  bool Touched(const TextScreen& s) const {
    return s.ScrollCount() != scrolls || s.LineInputCount() != line_inputs;
  }
  uint64_t scrolls;
  uint64_t line_inputs;
};

// Work that runs out of memory ends where it is and the editor goes on. Every
// change to the file is whole or not made at all, so the file is as it was;
// the view goes back to the page the work began on (a search moves it).
template <typename Work>
void WithinMemory(Editor& ed, Work&& work) {
  const uint64_t page = ed.view.PagePosition;
  try {
    work();
  } catch (const std::bad_alloc&) {
    ed.view.PagePosition = page;
    try {
      ShowStatusMessage(ed, status::kOutOfMemory.text);
    } catch (const std::bad_alloc&) {
      // Not even the message fits: the editor still goes on.
    }
  }
}

// Ctrl+Z stops the program; after the continue the pass runs again as if no
// key had come: the status message stays, and edits shown instead of the
// file are shown once more.
void SuspendAsIfNoKey(Editor& ed, bool page_was_read) {
  ed.screen.Suspend();
  if (!page_was_read) ++ed.view.ReloadSkip;
}

void ExitSteps(Editor& ed) {
  ed.history.Clear();               // its private files go with it
  ed.files.LeaveFile(kEditedFile);  // a file made by a typo goes again
  ed.screen.PlaceCursor(0, 0, 1);
  ed.screen.SetColours(kLightGrey, kBlack);
  ed.screen.Refresh();
}

}  // namespace

void StorePage(Editor& ed) {
  ed.view.SavedPage = ed.view.PageBuffer;
}

void RecallPage(Editor& ed) {
  if (ed.view.SavedPage.empty()) return;
  ed.view.PageBuffer = ed.view.SavedPage;
  ed.view.ReloadSkip = 1;
}

void ToggleAddressMode(Editor& ed) {
  ed.view.HexAddressMode = ed.view.HexAddressMode == 1 ? 0 : 1;
}

void RedrawFrame(Editor& ed) {
  TextScreen& s = ed.screen;
  const int row = s.CursorRow(), col = s.CursorCol();
  const int fg = s.Foreground(), bg = s.Background();
  BlankFrameRows(s);
  s.PlaceCursor(kTitleRow, 1);
  DrawFrame(ed);
  ShowFileSize(ed);
  s.PlaceCursor(row, col);
  s.SetColours(fg, bg);
}

void StartUp(Editor& ed, const std::string& command_line) {
  TextScreen& s = ed.screen;
  ed.FileName = command_line;
  s.SetScreenSize(kScreenCols, kScreenRows);
  s.SetColours(kLightGrey, kBlue);
  s.ClearScreen();
  s.PlaceCursor(0, 0, 0);
  ed.texts.TitleText = MakeTitleText();
  ed.texts.KeyBarTop = JoinSegments({"F1: Help", "PgUp/PgDn", "Home/End", "Pijl-keys", "F9: Bewaar",
                                     "F10: Haal op", "e: Edit", "F2: Update"});
  ed.texts.KeyBarBottom = JoinSegments({"i: invoer adres", "v: verwijder bytes",
                                        "t: voeg bytes tussen", "q: hex/dec.", "Esc: Stoppen"});
  DrawFrame(ed);
  s.SetSidePanel([&ed](PanelGrid& panel) { FillInspector(ed, panel); });
  if (ed.FileName.find('\\') != std::string::npos) ChangeDirectory(EnvironmentValue("temp"));
  s.SetColours(kLightGrey, kBlue);
  ed.view.PagePosition = 0;
  ed.view.PageBuffer.assign(kPageSize, ' ');
  // No name means no file, and no message about it.
  if (const FileOutcome opened = OpenEditedFile(ed); !opened && !ed.FileName.empty())
    ShowOpenFailure(ed, opened);
  ShowFileNameBar(ed);  // again: the open decides whether the file is read-only
  ShowFileSize(ed);
}

bool MainLoopPass(Editor& ed, KeyTable key_table) {
  const bool read = ed.view.ReloadSkip == 0;
  WithinMemory(ed, [&] {
    ed.view.ShownFromBuffer = !read;
    if (read) {
      ReadShownPage(ed, ed.view.PagePosition);
    } else {
      --ed.view.ReloadSkip;
    }
    if (read)
      RenderReadPage(ed);
    else
      RenderPage(ed);
    if (read) ShowPageReadFailure(ed);
  });
  if (read) WithinMemory(ed, [&] { WatchStreamUntilKey(ed); });
  const std::string typed = ed.screen.WaitKey();
  if (typed == keys::CtrlZ) {
    SuspendAsIfNoKey(ed, read);
    return true;
  }
  ed.texts.KeyText = typed;
  BlankStatusArea(ed.screen);
  const std::string key = ed.texts.KeyText;
  const FrameWatch watch(ed.screen);
  AfterKey after = AfterKey::kGoOn;
  WithinMemory(ed, [&] { after = Dispatch(ed, key, key_table); });
  // Also where edit mode or the hit display was left by an exception.
  ed.edit.EditCursor = kNoEditCursor;
  ed.search.HitOnScreen = false;
  // The page follows in the next pass, which draws it whole.
  if (watch.Touched(ed.screen)) RedrawFrame(ed);
  return after == AfterKey::kGoOn;
}

int RunEditor(Editor& ed, const std::string& command_line, KeyTable key_table) {
  WithinMemory(ed, [&] { StartUp(ed, command_line); });
  try {
    // The pass guards its page read and its command itself; this catches
    // what lies between them, the display's update before a key.
    for (bool go_on = true; go_on;) WithinMemory(ed, [&] { go_on = MainLoopPass(ed, key_table); });
  } catch (const InputClosed&) {
    // The terminal is gone: end as after Escape.
  }
  WithinMemory(ed, [&] { ExitSteps(ed); });
  return 0;
}

}  // namespace he
