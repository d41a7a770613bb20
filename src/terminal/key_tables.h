// The key decoder's tables: which sequence names which key, which extended
// codes a key has with each modifier, which code Alt gives a letter, and the
// keys of the kitty keyboard protocol. Data only; terminal/key_lookup.h and
// the decoder's steps (terminal/key_decoder.cpp) walk them.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

namespace he::key_tables {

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
inline constexpr NamedCodes kNamedCodes[] = {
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
inline constexpr bool EveryNamedKeyInPlace() {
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
inline constexpr TildeKey kTildeKeys[] = {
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
inline constexpr TildeFinal kTildeFinals[] = {
    {'~', kNoMod}, {'$', kShiftMod}, {'^', kCtrlMod}, {'@', kCtrlMod | kShiftMod}};

// Keys named by the final byte of "CSI [1;mods] X" or "SS3 [mods] X".
struct LetterKey {
  char final_byte;
  Named key;
  int mods;
};
inline constexpr LetterKey kCsiLetterKeys[] = {
    {'A', Named::kUp, kNoMod},         {'B', Named::kDown, kNoMod},
    {'C', Named::kRight, kNoMod},      {'D', Named::kLeft, kNoMod},
    {'H', Named::kHome, kNoMod},       {'F', Named::kEnd, kNoMod},
    {'P', Named::kF1, kNoMod},         {'Q', Named::kF2, kNoMod},
    {'R', Named::kF3, kNoMod},         {'S', Named::kF4, kNoMod},
    {'Z', Named::kBackTab, kShiftMod},                                  // Shift+Tab
    {'a', Named::kUp, kShiftMod},      {'b', Named::kDown, kShiftMod},  // rxvt shifted arrows
    {'c', Named::kRight, kShiftMod},   {'d', Named::kLeft, kShiftMod},
};
inline constexpr LetterKey kSs3LetterKeys[] = {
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
inline constexpr KeypadKey kSs3KeypadKeys[] = {
    {'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'},  {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'},  {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'}, {'X', '='},
};

// The Linux console's F1..F5: "ESC [ [ A" .. "ESC [ [ E".
inline constexpr Named kLinuxFunctionKeys[] = {Named::kF1, Named::kF2, Named::kF3, Named::kF4,
                                               Named::kF5};

// Alt with a letter gives the letter key's scan code.
inline constexpr std::array<int, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};
// Alt with "1".."9", "0", "-", "=".
struct AltSymbol {
  char ch;
  int code;
};
inline constexpr AltSymbol kAltSymbols[] = {
    {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125},
    {'7', 126}, {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131},
};

// --- The kitty keyboard protocol: "CSI code[:shifted[:base]] ; mods[:event] ; text u" ---

// Its modifier bits beyond Shift, Alt and Ctrl. The lock bits tell a state,
// never a modifier: Caps Lock changes the letter typed, not KeyEvent.shift.
enum KittyMod : int { kSuperMod = 8, kHyperMod = 16, kMetaMod = 32, kCapsLockMod = 64 };
// Held with a text key, these make it a combination instead of typing.
inline constexpr int kComboMods = kAltMod | kCtrlMod | kSuperMod | kHyperMod | kMetaMod;
inline constexpr int kKittyRelease = 3;  // event type of a key release
inline constexpr int kNone = -1;         // a field the terminal left out
// The protocol names keys without a character (modifier and lock keys alone,
// F13 and up, media keys) by private-use code points; only kKittyKeys are ours.
inline constexpr int kPrivateUseFirst = 0xE000;
inline constexpr int kPrivateUseLast = 0xF8FF;

// The keypad, which stands in for the keys it is marked with.
struct KittyKey {
  int code;
  std::optional<Named> named;
  char text;
};
inline constexpr KittyKey kKittyKeys[] = {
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
inline constexpr KittyControl kKittyControls[] = {
    {27, '\x1b'}, {13, '\r'}, {9, '\t'}, {127, '\b'}, {8, '\b'},
};

}  // namespace he::key_tables
