// The kitty keyboard protocol's key reports (EmitKittySequence in
// terminal/key_lookup.h): the press, its modifiers and the text it typed.
#include <algorithm>
#include <string>

#include "screen/cp437.h"
#include "terminal/key_lookup.h"

namespace he::key_tables {

namespace {

// One key press as the protocol reports it.
struct KittyPress {
  int code = kNone;
  int shifted = kNone;      // the key's character with Shift (alternate keys)
  int base_layout = kNone;  // the same key on a US keyboard (alternate keys)
  int mods = 0;             // every modifier bit, locks included
  std::vector<int> text;    // the characters the key typed (associated text)

  bool Has(int mod) const { return (mods & mod) != 0; }
};

// The press a sequence reports; none for a release.
std::optional<KittyPress> ParseKittyPress(const Params& p, int extra_mods) {
  if (p.Sub(1, 1, 1) == kKittyRelease) return std::nullopt;
  KittyPress k;
  k.code = p.Number(0, kNone);
  k.shifted = p.Sub(0, 1, kNone);
  k.base_layout = p.Sub(0, 2, kNone);
  k.mods = std::max(p.Number(1, 1) - 1, 0) | extra_mods;
  if (p.fields.size() > 2) {
    for (int cp : p.fields[2]) {
      if (cp >= 0) k.text.push_back(cp);
    }
  }
  return k;
}

bool IsAsciiLetter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters of ASCII and Latin-1 have their capital 32 below them.
constexpr int kCaseDistance = 0x20;
bool IsSmallLetter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}
bool IsCapitalLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
int Capital(int c) {
  return IsSmallLetter(c) ? c - kCaseDistance : c;
}
int OtherCase(int c) {
  if (IsSmallLetter(c)) return c - kCaseDistance;
  return IsCapitalLetter(c) ? c + kCaseDistance : c;
}

// The character the key makes from its code, Shift and Caps Lock, as a
// legacy terminal would have sent it.
int TypedCharacter(const KittyPress& k) {
  const bool shift = k.Has(kShiftMod);
  int c = shift && k.shifted > 0 ? k.shifted : k.code;
  if (shift && k.shifted <= 0) c = Capital(c);
  // Caps Lock turns a letter's case over: with Shift as well it is small again.
  return k.Has(kCapsLockMod) ? OtherCase(c) : c;
}

// A typed character: ASCII itself; anything else its code page 437 byte, or
// the key of a character without one, with its UTF-8 for answers. None for
// control characters.
void EmitTyped(int cp, bool shift, std::vector<KeyEvent>& out) {
  if (cp >= ' ' && cp < 127) return out.push_back(CharKey(static_cast<char>(cp), shift));
  if (cp < 0x80 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  out.push_back(NonAsciiKey(static_cast<char32_t>(cp), shift));
}

// A key on another layout (Cyrillic, Greek, ...) combines as the key in the
// same place on a US keyboard, when the terminal says which that is.
KittyPress AsUsKey(KittyPress k) {
  if (k.code >= 0x80 && k.base_layout > 0) {
    k.code = k.base_layout;
    k.shifted = kNone;
  }
  return k;
}

// Ctrl with a letter is the control byte 1..26; Ctrl with anything else is no key.
std::optional<KeyEvent> CtrlLetterKey(const KittyPress& k) {
  const int c = AsUsKey(k).code;
  if (!IsAsciiLetter(c)) return std::nullopt;
  return KeyEvent{std::string(1, static_cast<char>((c | kCaseDistance) - 'a' + 1)),
                  k.Has(kShiftMod)};
}

std::optional<KeyEvent> AltCombinationKey(const KittyPress& k) {
  const int c = TypedCharacter(AsUsKey(k));
  if (c < 0 || c > 127) return std::nullopt;
  auto key = AltKey(static_cast<uint8_t>(c));
  if (key) key->shift = k.Has(kShiftMod);
  return key;
}

// Enter, Tab, Backspace and Escape, whatever modifiers come with them.
std::optional<KeyEvent> KittyControlKey(const KittyPress& k) {
  const bool shift = k.Has(kShiftMod);
  for (const KittyControl& c : kKittyControls) {
    if (c.code != k.code) continue;
    if (c.key == '\t' && shift) return NamedKey(Named::kBackTab, kShiftMod);
    return CharKey(c.key, shift);
  }
  return std::nullopt;
}

void EmitIfAny(std::optional<KeyEvent> key, std::vector<KeyEvent>& out) {
  if (key) out.push_back(std::move(*key));
}

// A key that types: its associated text when the terminal sent it, else the
// character worked out from the key. Ctrl or Alt alone make a combination;
// other modifiers (Super, Ctrl+Alt, ...) make no key of ours.
void EmitTextKey(const KittyPress& k, std::vector<KeyEvent>& out) {
  const int combo = k.mods & kComboMods;
  if (combo == kCtrlMod) return EmitIfAny(CtrlLetterKey(k), out);
  if (combo == kAltMod) return EmitIfAny(AltCombinationKey(k), out);
  if (combo != 0) return;
  const bool shift = k.Has(kShiftMod);
  if (k.text.empty()) return EmitTyped(TypedCharacter(k), shift, out);
  for (int cp : k.text) EmitTyped(cp, shift, out);
}

void EmitKittyKey(KittyPress k, std::vector<KeyEvent>& out) {
  for (const KittyKey& key : kKittyKeys) {
    if (key.code != k.code) continue;
    if (key.named) return out.push_back(NamedKey(*key.named, k.mods));
    k.code = static_cast<unsigned char>(key.text);
    break;
  }
  if (auto control = KittyControlKey(k)) return out.push_back(std::move(*control));
  if (k.code < ' ' || k.code == 127) return;
  if (k.code >= kPrivateUseFirst && k.code <= kPrivateUseLast) return;
  EmitTextKey(k, out);
}

}  // namespace

void EmitKittySequence(const Params& p, int extra_mods, std::vector<KeyEvent>& out) {
  if (auto press = ParseKittyPress(p, extra_mods)) EmitKittyKey(std::move(*press), out);
}

}  // namespace he::key_tables
