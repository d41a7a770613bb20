// The one place that names the feature rooms' commands: the main loop gets
// this table, so no room below the app calls a feature.
#include "app/command_keys.h"

#include <array>
#include <cstdint>

#include "edit/commands.h"
#include "editor/commands.h"
#include "editor/undo.h"
#include "help/commands.h"
#include "restructure/commands.h"
#include "screen/keys.h"
#include "search/commands.h"
#include "view/commands.h"

namespace he {

namespace {

constexpr uint8_t kExactMask = 0xFF;
constexpr uint8_t kFoldMask = 0xDF;

// Edit mode leaves the edited PageBuffer for the next pass to show.
void EditThenShowEdits(Editor& ed) {
  EditPage(ed);
  ed.view.ReloadSkip = 1;
}

template <int kHex, uint8_t kMask>
void StartSearch(Editor& ed) {
  ed.search.HexSearch = kHex;
  ed.search.SearchMask = kMask;
  RunSearch(ed);
}

// The second byte of an extended key string, as the table's key.
template <keys::Code kCode>
constexpr char kCodeByte[] = {keys::kExtended, static_cast<char>(kCode), '\0'};

template <keys::Code kCode>
constexpr KeyCommand Extended(Command action) {
  return KeyCommand{std::string_view(kCodeByte<kCode>, 2), KeyMatch::kExactly, action};
}

constexpr std::array kCommandKeys{
    Extended<keys::kPgUp>(MovePageUp),
    Extended<keys::kPgDn>(MovePageDown),
    Extended<keys::kUp>(MoveLineUp),
    Extended<keys::kDown>(MoveLineDown),
    Extended<keys::kLeft>(MoveByteLeft),
    Extended<keys::kRight>(MoveByteRight),
    Extended<keys::kHome>(MoveHome),
    Extended<keys::kEnd>(MoveEnd),
    Extended<keys::kF2>(WriteBack),
    Extended<keys::kF9>(StorePage),
    Extended<keys::kF10>(RecallPage),
    Extended<keys::kF1>(ShowHelp),
    KeyCommand{"E", KeyMatch::kEitherCase, EditThenShowEdits},
    KeyCommand{"Q", KeyMatch::kEitherCase, ToggleAddressMode},
    KeyCommand{"I", KeyMatch::kEitherCase, EnterAddress},
    KeyCommand{"V", KeyMatch::kEitherCase, DeleteBytes},
    KeyCommand{"T", KeyMatch::kEitherCase, InsertBytes},
    KeyCommand{"O", KeyMatch::kEitherCase, OpenOtherFile},
    KeyCommand{"A", KeyMatch::kExactly, StartSearch<0, kExactMask>},
    KeyCommand{"H", KeyMatch::kExactly, StartSearch<1, kExactMask>},
    KeyCommand{"a", KeyMatch::kExactly, StartSearch<0, kFoldMask>},
    KeyCommand{"h", KeyMatch::kExactly, StartSearch<1, kFoldMask>},
    KeyCommand{"X", KeyMatch::kEitherCase, AskWildcardChar},
    KeyCommand{"U", KeyMatch::kEitherCase, UndoLastChange},
    KeyCommand{"R", KeyMatch::kEitherCase, RedoLastUndo},
};

}  // namespace

KeyTable CommandKeys() {
  return kCommandKeys;
}

}  // namespace he
