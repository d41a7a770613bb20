// The lookups of the key decoder's tables (terminal/key_lookup.h).
#include "terminal/key_lookup.h"

#include <algorithm>
#include <string>
#include <utility>

#include "screen/cp437.h"
#include "screen/keys.h"

namespace he::key_tables {

namespace {

constexpr int kMaxNumber = 0x110000;  // one past the last code point

bool IsUpper(uint8_t b) {
  return b >= 'A' && b <= 'Z';
}
bool IsLower(uint8_t b) {
  return b >= 'a' && b <= 'z';
}

}  // namespace

// One modifier picks the code; with several, Alt wins over Ctrl over Shift.
KeyEvent NamedKey(Named key, int mods) {
  // The enum value is the row index; the static_assert in key_tables.h keeps the rows in that
  // order.
  const NamedCodes& c = kNamedCodes[static_cast<int>(key)];
  int code = c.alone;
  if (mods & kAltMod) {
    code = c.alt;
  } else if (mods & kCtrlMod) {
    code = c.ctrl;
  } else if (mods & kShiftMod) {
    code = c.shift;
  }
  // Shift is reported even when another modifier chose the code: Alt+Shift+F1 gives code 104 with
  // shift set.
  return {keys::Extended(code), (mods & kShiftMod) != 0};
}

KeyEvent CharKey(char ch, bool shift) {
  return {std::string(1, ch), shift, {}};
}

KeyEvent NonAsciiKey(char32_t cp, bool shift, std::string typed) {
  const auto byte = Cp437ByteForCodePoint(cp);
  return {byte ? std::string(1, static_cast<char>(*byte)) : keys::CharWithoutGlyph, shift,
          std::move(typed)};
}
KeyEvent NonAsciiKey(char32_t cp, bool shift) {
  return NonAsciiKey(cp, shift, Utf8Of(cp));
}

KeyEvent EightBitKey(uint8_t b) {
  // A Latin-1 byte equals its code point, so b picks the key, while the typed text stays the
  // single raw byte instead of UTF-8.
  return NonAsciiKey(b, false, std::string(1, static_cast<char>(b)));
}

std::optional<KeyEvent> AltKey(uint8_t b) {
  if (IsLower(b) || IsUpper(b)) {
    // Setting bit 0x20 folds capitals onto small letters: 'C' (0x43) becomes 'c', index 2, scan
    // code 46.
    const int letter = (b | 0x20) - 'a';
    return KeyEvent{keys::Extended(kLetterScanCodes[letter]), IsUpper(b)};
  }
  for (const AltSymbol& s : kAltSymbols) {
    if (s.ch == static_cast<char>(b)) return KeyEvent{keys::Extended(s.code), false};
  }
  return std::nullopt;
}

KeyEvent PlainKey(uint8_t b, uint8_t erase_byte) {
  if (b == 127 || b == 8 || b == erase_byte) return {keys::Backspace, false};
  // 10 stays Ctrl+J: Enter is 13 in raw mode, and edit mode tells the two apart.
  return CharKey(static_cast<char>(b), IsUpper(b));
}

Params ParseParams(std::string_view text) {
  Params p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    p.prefix = text[0];
    text.remove_prefix(1);
  }
  // One field exists from the start, so close_sub has a place to write and empty text yields a
  // single field holding -1.
  p.fields.emplace_back();
  int value = -1;  // -1: field left empty
  auto close_sub = [&] {
    p.fields.back().push_back(value);
    value = -1;
  };
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      // Clamping after each digit keeps the next multiplication by ten from overflowing int,
      // however long the number.
      value = std::min((value < 0 ? 0 : value) * 10 + (ch - '0'), kMaxNumber);
    } else if (ch == ':') {
      close_sub();
    } else if (ch == ';') {
      // The value must be stored before the new field is added, or it would land in the wrong one.
      close_sub();
      p.fields.emplace_back();
    } else if (ch >= 0x20 && ch <= 0x2f) {
      p.has_intermediate = true;
    }
  }
  // No separator follows the last value: "1;5" ends here as {{1}, {5}}.
  close_sub();
  return p;
}

std::optional<KeyEvent> TildeFinalKey(char final_byte, const Params& p, int extra_mods) {
  for (const TildeFinal& f : kTildeFinals) {
    if (f.final_byte != final_byte) continue;
    const int number = p.Number(0, -1);
    for (const TildeKey& k : kTildeKeys) {
      // Modifiers from all sources add up: 25 with final '^' is F3 with Shift and Ctrl, so code 96
      // with shift set.
      if (k.number == number) return NamedKey(k.key, k.mods | f.mods | p.Mods() | extra_mods);
    }
  }
  return std::nullopt;
}

}  // namespace he::key_tables
