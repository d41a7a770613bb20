// Key decoding from tables: which sequence names which key, which extended
// codes a key has with each modifier, which code Alt gives a letter.
#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "screen/cp437.h"
#include "screen/keys.h"

namespace he {
namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kCtrlC = 3;       // ends the program: no sequence may swallow it
constexpr size_t kMaxParams = 128;  // longer parameter lists are no key we know

// Modifier bits as xterm counts them in "CSI 1;<1 + bits>A".
enum Mod : int { kNoMod = 0, kShiftMod = 1, kAltMod = 2, kCtrlMod = 4 };

enum class Named {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kInsert,
  kDelete,
  kBackTab,
};

// Extended codes of each named key alone and with one modifier. The grey
// cursor keys give the same code with or without Shift.
struct NamedCodes {
  Named key;
  int alone, shift, ctrl, alt;
};
constexpr NamedCodes kNamedCodes[] = {
    {Named::kF1, 59, 84, 94, 104},      {Named::kF2, 60, 85, 95, 105},
    {Named::kF3, 61, 86, 96, 106},      {Named::kF4, 62, 87, 97, 107},
    {Named::kF5, 63, 88, 98, 108},      {Named::kF6, 64, 89, 99, 109},
    {Named::kF7, 65, 90, 100, 110},     {Named::kF8, 66, 91, 101, 111},
    {Named::kF9, 67, 92, 102, 112},     {Named::kF10, 68, 93, 103, 113},
    {Named::kF11, 133, 135, 137, 139},  {Named::kF12, 134, 136, 138, 140},
    {Named::kHome, 71, 71, 119, 151},   {Named::kUp, 72, 72, 141, 152},
    {Named::kPgUp, 73, 73, 132, 153},   {Named::kLeft, 75, 75, 115, 155},
    {Named::kRight, 77, 77, 116, 157},  {Named::kEnd, 79, 79, 117, 159},
    {Named::kDown, 80, 80, 145, 160},   {Named::kPgDn, 81, 81, 118, 161},
    {Named::kInsert, 82, 82, 146, 162}, {Named::kDelete, 83, 83, 147, 163},
    {Named::kBackTab, 15, 15, 15, 15},  // Shift+Tab
};

// NamedKey looks a key up by its place: every key has its row, in order.
constexpr bool EveryNamedKeyInPlace() {
  constexpr size_t kNamedCount = static_cast<size_t>(Named::kBackTab) + 1;
  if (std::size(kNamedCodes) != kNamedCount) return false;
  for (size_t i = 0; i < kNamedCount; ++i)
    if (static_cast<size_t>(kNamedCodes[i].key) != i) return false;
  return true;
}
static_assert(EveryNamedKeyInPlace(), "kNamedCodes needs one row per Named key, in order");

// "CSI <number> ~" and the rxvt forms with $ ^ @ in place of ~. 25..34 are
// the shifted function keys of rxvt and the Linux console (which both send
// F11/F12's own 23~ and 24~ for Shift+F1/F2, so those stay F11 and F12).
struct TildeKey {
  int number;
  Named key;
  int mods;
};
constexpr TildeKey kTildeKeys[] = {
    {1, Named::kHome, kNoMod},    {2, Named::kInsert, kNoMod}, {3, Named::kDelete, kNoMod},
    {4, Named::kEnd, kNoMod},     {5, Named::kPgUp, kNoMod},   {6, Named::kPgDn, kNoMod},
    {7, Named::kHome, kNoMod},    {8, Named::kEnd, kNoMod},    {11, Named::kF1, kNoMod},
    {12, Named::kF2, kNoMod},     {13, Named::kF3, kNoMod},    {14, Named::kF4, kNoMod},
    {15, Named::kF5, kNoMod},     {17, Named::kF6, kNoMod},    {18, Named::kF7, kNoMod},
    {19, Named::kF8, kNoMod},     {20, Named::kF9, kNoMod},    {21, Named::kF10, kNoMod},
    {23, Named::kF11, kNoMod},    {24, Named::kF12, kNoMod},   {25, Named::kF3, kShiftMod},
    {26, Named::kF4, kShiftMod},  {28, Named::kF5, kShiftMod}, {29, Named::kF6, kShiftMod},
    {31, Named::kF7, kShiftMod},  {32, Named::kF8, kShiftMod}, {33, Named::kF9, kShiftMod},
    {34, Named::kF10, kShiftMod},
};

// Modifiers that rxvt puts in the final byte of a tilde sequence.
struct TildeFinal {
  char final_byte;
  int mods;
};
constexpr TildeFinal kTildeFinals[] = {
    {'~', kNoMod}, {'$', kShiftMod}, {'^', kCtrlMod}, {'@', kCtrlMod | kShiftMod}};

// Keys named by the final byte of "CSI [1;mods] X" or "SS3 [mods] X".
struct LetterKey {
  char final_byte;
  Named key;
  int mods;
};
constexpr LetterKey kCsiLetterKeys[] = {
    {'A', Named::kUp, kNoMod},         {'B', Named::kDown, kNoMod},
    {'C', Named::kRight, kNoMod},      {'D', Named::kLeft, kNoMod},
    {'H', Named::kHome, kNoMod},       {'F', Named::kEnd, kNoMod},
    {'P', Named::kF1, kNoMod},         {'Q', Named::kF2, kNoMod},
    {'R', Named::kF3, kNoMod},         {'S', Named::kF4, kNoMod},
    {'Z', Named::kBackTab, kShiftMod},                                  // Shift+Tab
    {'a', Named::kUp, kShiftMod},      {'b', Named::kDown, kShiftMod},  // rxvt shifted arrows
    {'c', Named::kRight, kShiftMod},   {'d', Named::kLeft, kShiftMod},
};
constexpr LetterKey kSs3LetterKeys[] = {
    {'A', Named::kUp, kNoMod},      {'B', Named::kDown, kNoMod},
    {'C', Named::kRight, kNoMod},   {'D', Named::kLeft, kNoMod},
    {'H', Named::kHome, kNoMod},    {'F', Named::kEnd, kNoMod},
    {'P', Named::kF1, kNoMod},      {'Q', Named::kF2, kNoMod},
    {'R', Named::kF3, kNoMod},      {'S', Named::kF4, kNoMod},
    {'a', Named::kUp, kCtrlMod},    {'b', Named::kDown, kCtrlMod},  // rxvt control arrows
    {'c', Named::kRight, kCtrlMod}, {'d', Named::kLeft, kCtrlMod},
};

// The numeric keypad in application mode sends SS3 and a letter for its keys.
struct KeypadKey {
  char final_byte;
  char text;
};
constexpr KeypadKey kSs3KeypadKeys[] = {
    {'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'},  {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'},  {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'}, {'X', '='},
};

// The Linux console's F1..F5: "ESC [ [ A" .. "ESC [ [ E".
constexpr Named kLinuxFunctionKeys[] = {Named::kF1, Named::kF2, Named::kF3, Named::kF4, Named::kF5};

// Alt with a letter gives the letter key's scan code.
constexpr std::array<int, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};
// Alt with "1".."9", "0", "-", "=".
struct AltSymbol {
  char ch;
  int code;
};
constexpr AltSymbol kAltSymbols[] = {
    {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125},
    {'7', 126}, {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131},
};

// One modifier picks the code; with several, Alt wins over Ctrl over Shift.
KeyEvent NamedKey(Named key, int mods) {
  const NamedCodes& c = kNamedCodes[static_cast<int>(key)];
  int code = c.alone;
  if (mods & kAltMod) {
    code = c.alt;
  } else if (mods & kCtrlMod) {
    code = c.ctrl;
  } else if (mods & kShiftMod) {
    code = c.shift;
  }
  return {keys::Extended(code), (mods & kShiftMod) != 0};
}

KeyEvent CharKey(char ch, bool shift) {
  return {std::string(1, ch), shift, {}};
}

// The key of a character above ASCII: its code page 437 byte, or a key no
// command uses when it has none; typed is what an answer keeps of it.
KeyEvent NonAsciiKey(char32_t cp, bool shift, std::string typed) {
  const auto byte = Cp437ByteForCodePoint(cp);
  return {byte ? std::string(1, static_cast<char>(*byte)) : keys::CharWithoutGlyph, shift,
          std::move(typed)};
}
KeyEvent NonAsciiKey(char32_t cp, bool shift) {
  return NonAsciiKey(cp, shift, Utf8Of(cp));
}

// A byte above 127 outside a UTF-8 locale is typed as that very byte, whatever
// the locale's character set (a name typed at o must reach the file system
// as sent); as a key it is its Latin-1 character, as edit mode takes it.
KeyEvent EightBitKey(uint8_t b) {
  return NonAsciiKey(b, false, std::string(1, static_cast<char>(b)));
}

bool IsUpper(uint8_t b) {
  return b >= 'A' && b <= 'Z';
}
bool IsLower(uint8_t b) {
  return b >= 'a' && b <= 'z';
}

// Alt with a letter, digit, "-" or "=".
std::optional<KeyEvent> AltKey(uint8_t b) {
  if (IsLower(b) || IsUpper(b)) {
    const int letter = (b | 0x20) - 'a';
    return KeyEvent{keys::Extended(kLetterScanCodes[letter]), IsUpper(b)};
  }
  for (const AltSymbol& s : kAltSymbols) {
    if (s.ch == static_cast<char>(b)) return KeyEvent{keys::Extended(s.code), false};
  }
  return std::nullopt;
}

// A byte that is a key on its own (not Escape, not above 127).
KeyEvent PlainKey(uint8_t b, uint8_t erase_byte) {
  if (b == 127 || b == 8 || b == erase_byte) return {keys::Backspace, false};
  // 10 stays Ctrl+J: Enter is 13 in raw mode, and edit mode tells the two apart.
  return CharKey(static_cast<char>(b), IsUpper(b));
}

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

constexpr int kMaxNumber = 0x110000;  // one past the last code point

Params ParseParams(std::string_view text) {
  Params p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    p.prefix = text[0];
    text.remove_prefix(1);
  }
  p.fields.emplace_back();
  int value = -1;  // -1: field left empty
  auto close_sub = [&] {
    p.fields.back().push_back(value);
    value = -1;
  };
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      value = std::min((value < 0 ? 0 : value) * 10 + (ch - '0'), kMaxNumber);
    } else if (ch == ':') {
      close_sub();
    } else if (ch == ';') {
      close_sub();
      p.fields.emplace_back();
    } else if (ch >= 0x20 && ch <= 0x2f) {
      p.has_intermediate = true;
    }
  }
  close_sub();
  return p;
}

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

std::optional<KeyEvent> TildeFinalKey(char final_byte, const Params& p, int extra_mods) {
  for (const TildeFinal& f : kTildeFinals) {
    if (f.final_byte != final_byte) continue;
    const int number = p.Number(0, -1);
    for (const TildeKey& k : kTildeKeys) {
      if (k.number == number) return NamedKey(k.key, k.mods | f.mods | p.Mods() | extra_mods);
    }
  }
  return std::nullopt;
}

// --- The kitty keyboard protocol: "CSI code[:shifted[:base]] ; mods[:event] ; text u" ---

// Its modifier bits beyond Shift, Alt and Ctrl. The lock bits tell a state,
// never a modifier: Caps Lock changes the letter typed, not KeyEvent.shift.
enum KittyMod : int { kSuperMod = 8, kHyperMod = 16, kMetaMod = 32, kCapsLockMod = 64 };
// Held with a text key, these make it a combination instead of typing.
constexpr int kComboMods = kAltMod | kCtrlMod | kSuperMod | kHyperMod | kMetaMod;
constexpr int kKittyRelease = 3;  // event type of a key release
constexpr int kNone = -1;         // a field the terminal left out
// The protocol names keys without a character (modifier and lock keys alone,
// F13 and up, media keys) by private-use code points; only kKittyKeys are ours.
constexpr int kPrivateUseFirst = 0xE000;
constexpr int kPrivateUseLast = 0xF8FF;

// The keypad, which stands in for the keys it is marked with.
struct KittyKey {
  int code;
  std::optional<Named> named;
  char text;
};
constexpr KittyKey kKittyKeys[] = {
    {57399, {}, '0'},           {57400, {}, '1'},          {57401, {}, '2'},
    {57402, {}, '3'},           {57403, {}, '4'},          {57404, {}, '5'},
    {57405, {}, '6'},           {57406, {}, '7'},          {57407, {}, '8'},
    {57408, {}, '9'},           {57409, {}, '.'},          {57410, {}, '/'},
    {57411, {}, '*'},           {57412, {}, '-'},          {57413, {}, '+'},
    {57414, {}, '\r'},          {57415, {}, '='},          {57416, {}, ','},
    {57417, Named::kLeft, 0},   {57418, Named::kRight, 0}, {57419, Named::kUp, 0},
    {57420, Named::kDown, 0},   {57421, Named::kPgUp, 0},  {57422, Named::kPgDn, 0},
    {57423, Named::kHome, 0},   {57424, Named::kEnd, 0},   {57425, Named::kInsert, 0},
    {57426, Named::kDelete, 0},
};

// Keys whose code is a control character, and the byte that is their key string.
struct KittyControl {
  int code;
  char key;
};
constexpr KittyControl kKittyControls[] = {
    {27, '\x1b'}, {13, '\r'}, {9, '\t'}, {127, '\b'}, {8, '\b'},
};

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

void EmitKittySequence(const Params& p, int extra_mods, std::vector<KeyEvent>& out) {
  if (auto press = ParseKittyPress(p, extra_mods)) EmitKittyKey(std::move(*press), out);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, double now, std::vector<KeyEvent>& out) {
  Timeout(now, out);
  for (char ch : bytes) Step(static_cast<uint8_t>(ch), out);
  last_byte_time_ = now;
}

double KeyDecoder::Deadline() const {
  return Pending() ? last_byte_time_ + kEscapeTimeout : -1;
}

void KeyDecoder::Timeout(double now, std::vector<KeyEvent>& out) {
  if (!Pending() || now < Deadline()) return;
  if (state_ == State::kEscapeEscape) Emit({keys::Escape, false}, out);
  if (state_ == State::kEscape || state_ == State::kEscapeEscape) Emit({keys::Escape, false}, out);
  // "ESC O" that nothing follows is Alt+Shift+O, not the start of an SS3 key.
  if (state_ == State::kSs3 && params_.empty() && !alt_prefix_) Emit(*AltKey('O'), out);
  state_ = State::kGround;  // any other unfinished sequence is dropped whole
}

void KeyDecoder::Emit(KeyEvent key, std::vector<KeyEvent>& out) {
  out.push_back(std::move(key));
}

void KeyDecoder::StartSequence(State state) {
  state_ = state;
  params_.clear();
  params_overflow_ = false;
}

void KeyDecoder::Step(uint8_t b, std::vector<KeyEvent>& out) {
  switch (state_) {
    case State::kGround:
      return StepGround(b, out);
    case State::kEscape:
      return StepEscape(b, out);
    case State::kEscapeEscape:
      return StepEscapeEscape(b, out);
    case State::kCsi:
      return StepCsi(b, out);
    case State::kLinuxFunction:
      return StepLinuxFunction(b, out);
    case State::kSs3:
      return StepSs3(b, out);
    case State::kUtf8:
      return StepUtf8(b, out);
  }
}

// Starts a UTF-8 character from its lead byte; false for a byte that cannot
// lead one (it is dropped).
bool KeyDecoder::StartUtf8(uint8_t lead) {
  const Utf8Lead* form = FindUtf8Lead(lead);
  if (form == nullptr) return false;
  utf8_value_ = lead & form->value_mask;
  utf8_needed_ = static_cast<int>(form->length) - 1;
  utf8_minimum_ = form->minimum;
  state_ = State::kUtf8;
  return true;
}

void KeyDecoder::StepGround(uint8_t b, std::vector<KeyEvent>& out) {
  alt_prefix_ = false;
  utf8_drop_ = false;
  if (b == kEsc) return StartSequence(State::kEscape);
  if (b < 0x80) return Emit(PlainKey(b, erase_byte_), out);
  if (!utf8_) return Emit(EightBitKey(b), out);
  StartUtf8(b);
}

void KeyDecoder::StepEscape(uint8_t b, std::vector<KeyEvent>& out) {
  if (b == '[') return StartSequence(State::kCsi);
  if (b == 'O') return StartSequence(State::kSs3);
  if (b == kEsc) return StartSequence(State::kEscapeEscape);
  state_ = State::kGround;
  if (b == kCtrlC) return StepGround(b, out);
  if (b >= 0x80 && utf8_ && StartUtf8(b)) {
    utf8_drop_ = true;  // Alt with a non-ASCII character: no such key
    return;
  }
  if (b == '\t') return Emit(NamedKey(Named::kBackTab, kShiftMod), out);  // Linux console
  if (auto key = AltKey(b)) Emit(std::move(*key), out);
  // Escape with any other byte (Alt+Backspace, Alt+Enter, ...) is dropped whole.
}

void KeyDecoder::StepEscapeEscape(uint8_t b, std::vector<KeyEvent>& out) {
  // "ESC ESC [ ..." is a key with Meta sent as an Escape prefix (rxvt).
  if (b == '[' || b == 'O') {
    StartSequence(b == '[' ? State::kCsi : State::kSs3);
    alt_prefix_ = true;
    return;
  }
  Emit({keys::Escape, false}, out);
  state_ = State::kEscape;
  StepEscape(b, out);
}

// A byte that cannot continue the current sequence: the sequence is dropped
// and the byte starts afresh.
static bool BreaksSequence(uint8_t b) {
  return b < 0x20 || b > 0x7e;
}

void KeyDecoder::StepCsi(uint8_t b, std::vector<KeyEvent>& out) {
  if (BreaksSequence(b)) {
    state_ = State::kGround;
    return StepGround(b, out);
  }
  const bool private_reply = !params_.empty() && params_[0] >= '<' && params_[0] <= '?';
  if (b == '[' && params_.empty()) return StartSequence(State::kLinuxFunction);
  // rxvt ends "CSI 2 $" with a "$" that would otherwise be an intermediate byte.
  const bool is_final = (b >= 0x40 && b <= 0x7e) || (b == '$' && !private_reply);
  if (is_final) {
    state_ = State::kGround;
    return FinishCsi(static_cast<char>(b), out);
  }
  if (params_.size() < kMaxParams) {
    params_.push_back(static_cast<char>(b));
  } else {
    params_overflow_ = true;
  }
}

// "CSI 4 ; height ; width t": the answer to the text-area question, no key.
static bool IsTextAreaReport(char final_byte, const Params& p) {
  constexpr int kTextAreaReport = 4;
  return final_byte == 't' && p.fields.size() == 3 && p.Number(0, -1) == kTextAreaReport;
}

void KeyDecoder::FinishCsi(char final_byte, std::vector<KeyEvent>& out) {
  if (params_overflow_) return;
  const Params p = ParseParams(params_);
  const int extra = alt_prefix_ ? kAltMod : kNoMod;
  if (p.prefix == '?') {
    // Replies to the start-up queries, never keys.
    if (final_byte == 'u') keyboard_reply_seen_ = true;
    if (final_byte == 'c') device_attributes_seen_ = true;
    return;
  }
  if (p.prefix != 0 || p.has_intermediate) return;
  if (IsTextAreaReport(final_byte, p)) {
    text_area_ = PixelArea{p.Number(2, 0), p.Number(1, 0)};
    return;
  }
  if (final_byte == 'u') return EmitKittySequence(p, extra, out);
  std::optional<KeyEvent> key;
  if (auto tilde = TildeFinalKey(final_byte, p, extra)) {
    key = tilde;
  } else {
    key = LetterFinalKey(kCsiLetterKeys, final_byte, p, extra);
  }
  if (key) Emit(std::move(*key), out);
}

void KeyDecoder::StepLinuxFunction(uint8_t b, std::vector<KeyEvent>& out) {
  state_ = State::kGround;
  if (b >= 'A' && b <= 'E') return Emit(NamedKey(kLinuxFunctionKeys[b - 'A'], kNoMod), out);
  if (BreaksSequence(b)) StepGround(b, out);
}

void KeyDecoder::StepSs3(uint8_t b, std::vector<KeyEvent>& out) {
  if (BreaksSequence(b)) {
    state_ = State::kGround;
    return StepGround(b, out);
  }
  if (b >= '0' && b <= '9') {
    // old xterm: "SS3 5 P" = Ctrl+F1
    if (params_.size() < kMaxParams) {
      params_.push_back(static_cast<char>(b));
    } else {
      params_overflow_ = true;
    }
    return;
  }
  state_ = State::kGround;
  if (b < 0x40 || params_overflow_) return;
  const int extra = alt_prefix_ ? kAltMod : kNoMod;
  // The digit is the modifier, as the second field of a CSI would be.
  const Params p = ParseParams(params_.empty() ? "" : "1;" + params_);
  if (auto key = LetterFinalKey(kSs3LetterKeys, static_cast<char>(b), p, extra)) {
    return Emit(std::move(*key), out);
  }
  for (const KeypadKey& k : kSs3KeypadKeys) {
    if (k.final_byte == static_cast<char>(b)) return Emit(CharKey(k.text, false), out);
  }
}

void KeyDecoder::StepUtf8(uint8_t b, std::vector<KeyEvent>& out) {
  if ((b & 0xC0) != 0x80) {
    state_ = State::kGround;  // a broken character is dropped
    return StepGround(b, out);
  }
  utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
  if (--utf8_needed_ > 0) return;
  state_ = State::kGround;
  FinishUtf8(out);
}

void KeyDecoder::FinishUtf8(std::vector<KeyEvent>& out) {
  const char32_t cp = utf8_value_;
  if (utf8_drop_ || cp < utf8_minimum_ || cp > 0x10FFFF) return;
  if (cp >= 0xD800 && cp <= 0xDFFF) return;
  Emit(NonAsciiKey(cp, false), out);
}

}  // namespace he
