#include "editor/main_loop.h"

#include <array>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "screen/keys.h"

#ifndef HE_VERSION
#define HE_VERSION "dev"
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

void StorePage(Editor& ed) {
  ed.view.SavedPage = ed.view.PageBuffer;
}

void RecallPage(Editor& ed) {
  if (ed.view.SavedPage.empty()) return;
  ed.view.PageBuffer = ed.view.SavedPage;
  ed.view.ReloadSkip = 1;
}

void EditThenShowEdits(Editor& ed) {
  EditPage(ed);
  ed.view.ReloadSkip = 1;
}

void ToggleAddressMode(Editor& ed) {
  ed.view.HexAddressMode = ed.view.HexAddressMode == 1 ? 0 : 1;
}

template <int kHex, uint8_t kMask>
void StartSearch(Editor& ed) {
  ed.search.HexSearch = kHex;
  ed.search.SearchMask = kMask;
  RunSearch(ed);
}

constexpr uint8_t kExactMask = 0xFF;
constexpr uint8_t kFoldMask = 0xDF;

using Command = void (*)(Editor&);

struct ExtendedKeyAction {
  char code;  // second byte of the key string
  Command action;
};

constexpr std::array kExtendedKeys{
    ExtendedKeyAction{'I', MovePageUp},   ExtendedKeyAction{'Q', MovePageDown},
    ExtendedKeyAction{'H', MoveLineUp},   ExtendedKeyAction{'P', MoveLineDown},
    ExtendedKeyAction{'K', MoveByteLeft}, ExtendedKeyAction{'M', MoveByteRight},
    ExtendedKeyAction{'G', MoveHome},     ExtendedKeyAction{'O', MoveEnd},
    ExtendedKeyAction{'<', WriteBack},    ExtendedKeyAction{'C', StorePage},
    ExtendedKeyAction{'D', RecallPage},   ExtendedKeyAction{';', ShowHelp},
};

enum class Compare { kEitherCase, kExactly };

struct CharKeyAction {
  char key;
  Compare compare;
  Command action;
};

constexpr std::array kCharKeys{
    CharKeyAction{'E', Compare::kEitherCase, EditThenShowEdits},
    CharKeyAction{'Q', Compare::kEitherCase, ToggleAddressMode},
    CharKeyAction{'I', Compare::kEitherCase, EnterAddress},
    CharKeyAction{'V', Compare::kEitherCase, DeleteBytes},
    CharKeyAction{'T', Compare::kEitherCase, InsertBytes},
    CharKeyAction{'O', Compare::kEitherCase, OpenOtherFile},
    CharKeyAction{'A', Compare::kExactly, StartSearch<0, kExactMask>},
    CharKeyAction{'H', Compare::kExactly, StartSearch<1, kExactMask>},
    CharKeyAction{'a', Compare::kExactly, StartSearch<0, kFoldMask>},
    CharKeyAction{'h', Compare::kExactly, StartSearch<1, kFoldMask>},
    CharKeyAction{'X', Compare::kEitherCase, AskWildcardChar},
};

void DispatchExtended(Editor& ed, char code) {
  for (const auto& entry : kExtendedKeys)
    if (entry.code == code) return entry.action(ed);
}

void DispatchChar(Editor& ed, char key) {
  const char upper = UpperCase(std::string(1, key))[0];
  for (const auto& entry : kCharKeys) {
    const char compared = entry.compare == Compare::kEitherCase ? upper : key;
    if (compared == entry.key) return entry.action(ed);
  }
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

void ExitSteps(Editor& ed) {
  ed.files.CloseFile(kEditedFile);
  ed.screen.PlaceCursor(0, 0, 1);
  ed.screen.SetColours(kLightGrey, kBlack);
  ed.screen.Refresh();
}

}  // namespace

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
  if (ed.FileName.find('\\') != std::string::npos) ChangeDirectory(EnvironmentValue("temp"));
  s.SetColours(kLightGrey, kBlue);
  ed.view.PagePosition = 0;
  ed.view.PageBuffer.assign(kPageSize, ' ');
  ed.BlockBuffer = ed.view.PageBuffer;
  ed.files.OpenBinary(ed.FileName, kEditedFile);
  ShowFileSize(ed);
}

bool MainLoopPass(Editor& ed) {
  if (ed.view.ReloadSkip == 0) {
    ed.files.ReadAt(kEditedFile, ed.view.PagePosition + 1, ed.view.PageBuffer);
  } else {
    --ed.view.ReloadSkip;
  }
  RenderPage(ed);
  ed.texts.KeyText = ed.screen.WaitKey();
  BlankStatusArea(ed.screen);
  if (ed.texts.KeyText.size() == 2) DispatchExtended(ed, ed.texts.KeyText[1]);
  if (ed.texts.KeyText.size() == 1) DispatchChar(ed, ed.texts.KeyText[0]);
  return ed.texts.KeyText != keys::Escape;
}

int RunEditor(Editor& ed, const std::string& command_line) {
  StartUp(ed, command_line);
  try {
    while (MainLoopPass(ed)) {
    }
  } catch (const InputClosed&) {
    // The terminal is gone: end as after Escape.
  }
  ExitSteps(ed);
  return 0;
}

}  // namespace he
