// The 256 glyphs of code page 437 and their UTF-8 forms.
#include "screen/cp437.h"

#include <algorithm>
#include <array>

namespace he {
namespace {

// The code point drawn for each byte value, eight to a line.
constexpr std::array<char32_t, 256> kCodePoints = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00: _ ☺ ☻ ♥ ♦ ♣ ♠ •
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08: ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10: ► ◄ ↕ ‼ ¶ § ▬ ↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18: ↑ ↓ → ← ∟ ↔ ▲ ▼
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20: _ ! " # $ % & '
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28: ( ) * + , - . /
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30: 0 1 2 3 4 5 6 7
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38: 8 9 : ; < = > ?
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40: @ A B C D E F G
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48: H I J K L M N O
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50: P Q R S T U V W
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58: X Y Z [ \ ] ^ _
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60: ` a b c d e f g
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68: h i j k l m n o
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70: p q r s t u v w
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78: x y z { | } ~ ⌂
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80: Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88: ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90: É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98: ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0: á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8: ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8: ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0: └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8: ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8: ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0: α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8: Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8: ° ∙ · √ ⁿ ² ■ _
};

struct Utf8Glyph {
  char bytes[4] = {};
  uint8_t length = 0;
};

constexpr Utf8Glyph EncodeUtf8(char32_t cp) {
  Utf8Glyph g;
  if (cp < 0x80) {
    g.bytes[0] = static_cast<char>(cp);
    g.length = 1;
  } else if (cp < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> MakeUtf8Glyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) glyphs[b] = EncodeUtf8(kCodePoints[b]);
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = MakeUtf8Glyphs();

// Stand-ins by glyph family for the bytes outside printable ASCII.
struct AsciiRange {
  uint8_t first, last;
  char stand_in;
};
constexpr AsciiRange kAsciiRanges[] = {
    {0x00, 0x00, ' '},                     // blank
    {0x7F, 0x7F, '.'},                     // house
    {0xB0, 0xB2, '#'},                     // shades
    {0xB3, 0xB3, '|'}, {0xBA, 0xBA, '|'},  // vertical lines
    {0xC4, 0xC4, '-'}, {0xCD, 0xCD, '-'},  // horizontal lines
    {0xB4, 0xDA, '+'},                     // the other box corners and crossings
    {0xDB, 0xDF, '#'},                     // blocks
    {0xFF, 0xFF, ' '},                     // no-break space
};

struct Reverse {
  char32_t code_point;
  uint8_t byte;
};

constexpr std::array<Reverse, 128> MakeReverse() {
  std::array<Reverse, 128> r{};
  for (int b = 128; b < 256; ++b) r[b - 128] = {kCodePoints[b], static_cast<uint8_t>(b)};
  std::sort(r.begin(), r.end(),
            [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
  return r;
}

constexpr std::array<Reverse, 128> kReverse = MakeReverse();

// The code point of the well-formed character at the start; its length, or 0.
size_t DecodeUtf8(std::string_view text, char32_t& code_point) {
  if (text.empty()) return 0;
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  const Utf8Lead* form = FindUtf8Lead(lead);
  if (form == nullptr || text.size() < form->length) return 0;
  char32_t value = lead & form->value_mask;
  for (size_t i = 1; i < form->length; ++i) {
    const auto next = static_cast<uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < form->minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return form->length;
}

}  // namespace

char32_t Cp437CodePoint(uint8_t byte) {
  return kCodePoints[byte];
}

std::string_view Cp437Utf8(uint8_t byte) {
  const Utf8Glyph& g = kUtf8Glyphs[byte];
  return {g.bytes, g.length};
}

char Cp437Ascii(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  for (const AsciiRange& r : kAsciiRanges) {
    if (byte >= r.first && byte <= r.last) return r.stand_in;
  }
  return '.';
}

std::optional<uint8_t> Cp437ByteForCodePoint(char32_t code_point) {
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), code_point,
                             [](const Reverse& r, char32_t cp) { return r.code_point < cp; });
  if (it == kReverse.end() || it->code_point != code_point) return std::nullopt;
  return it->byte;
}

std::string Utf8Of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

size_t Utf8CharLength(std::string_view text) {
  char32_t ignored = 0;
  return DecodeUtf8(text, ignored);
}

uint8_t CellByteOfChar(std::string_view character) {
  if (character.size() == 1) return static_cast<uint8_t>(character[0]);
  char32_t cp = 0;
  if (DecodeUtf8(character, cp) != character.size() || character.empty()) return kNoGlyphStandIn;
  return Cp437ByteForCodePoint(cp).value_or(kNoGlyphStandIn);
}

std::string CellTextOfUtf8(std::string_view text) {
  std::string cells;
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8CharLength(text.substr(at));
    if (length == 0) return std::string(text);  // not UTF-8: the bytes themselves
    cells += static_cast<char>(CellByteOfChar(text.substr(at, length)));
    at += length;
  }
  return cells;
}

}  // namespace he
