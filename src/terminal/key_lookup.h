// What the key decoder's steps ask of its tables (terminal/key_tables.h):
// the key a named key, a byte or a character is, the parameters of a control
// sequence, and the keys of a finished sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "terminal/key_tables.h"

namespace he::key_tables {

KeyEvent NamedKey(Named key, int mods);
KeyEvent CharKey(char ch, bool shift);
// The key of a character above ASCII: its code page 437 byte, or a key no
// command uses when it has none; typed is what an answer keeps of it (its
// UTF-8 unless said otherwise).
KeyEvent NonAsciiKey(char32_t cp, bool shift, std::string typed);
KeyEvent NonAsciiKey(char32_t cp, bool shift);
// A byte above 127 outside a UTF-8 locale is typed as that very byte, whatever
// the locale's character set (a name typed at o must reach the file system
// as sent); as a key it is its Latin-1 character, as edit mode takes it.
KeyEvent EightBitKey(uint8_t b);
// Alt with a letter, digit, "-" or "=".
std::optional<KeyEvent> AltKey(uint8_t b);
// A byte that is a key on its own (not Escape, not above 127).
KeyEvent PlainKey(uint8_t b, uint8_t erase_byte);

// Parameters of a control sequence: fields split at ";", sub-fields at ":".
struct Params {
  char prefix = 0;  // private marker "<", "=", ">" or "?"
  std::vector<std::vector<int>> fields;
  bool has_intermediate = false;

  int Number(size_t field, int fallback) const {
    if (field >= fields.size() || fields[field].empty() || fields[field][0] < 0) return fallback;
    return fields[field][0];
  }
  int Sub(size_t field, size_t sub, int fallback) const {
    if (field >= fields.size() || sub >= fields[field].size() || fields[field][sub] < 0)
      return fallback;
    return fields[field][sub];
  }
  // The modifier bits of field 1 ("1 + bits"), Shift, Alt and Ctrl only.
  int Mods() const { return std::max(Number(1, 1) - 1, 0) & (kShiftMod | kAltMod | kCtrlMod); }
};

Params ParseParams(std::string_view text);

// A letter-final key: "CSI A", "CSI 1;5A" (a first number other than 1 is no key).
template <size_t N>
std::optional<KeyEvent> LetterFinalKey(const LetterKey (&table)[N], char final_byte,
                                       const Params& p, int extra_mods) {
  if (p.Number(0, 1) != 1) return std::nullopt;
  for (const LetterKey& k : table) {
    if (k.final_byte == final_byte) return NamedKey(k.key, k.mods | p.Mods() | extra_mods);
  }
  return std::nullopt;
}

std::optional<KeyEvent> TildeFinalKey(char final_byte, const Params& p, int extra_mods);

// "CSI code[:shifted[:base]] ; mods[:event] ; text u": the kitty keyboard
// protocol's report of a key (terminal/key_kitty.cpp).
void EmitKittySequence(const Params& p, int extra_mods, std::vector<KeyEvent>& out);

}  // namespace he::key_tables
