// Code page 437: the glyph of every byte value, as the console shows file bytes,
// and the way back from a typed character to its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace he {

// The Unicode code point drawn for a byte (0 draws as a blank, 255 as a no-break space).
char32_t Cp437CodePoint(uint8_t byte);

// The glyph of a byte as UTF-8 (one to three bytes, never a control byte).
std::string_view Cp437Utf8(uint8_t byte);

// A printable ASCII stand-in for a byte, for terminals that cannot show UTF-8.
char Cp437Ascii(uint8_t byte);

// The byte 128..255 whose glyph is this code point, if there is one. The glyphs
// of the control bytes are left out on purpose: a typed smiley must not arrive
// as Ctrl+A.
std::optional<uint8_t> Cp437ByteForCodePoint(char32_t code_point);

// The lead bytes of UTF-8 characters of two to four bytes: the bits a lead
// carries, the character's length, and the smallest code point that length
// may carry (anything smaller is an overlong form). The decoders of typed
// keys and of texts share it.
struct Utf8Lead {
  uint8_t first, last, value_mask;
  size_t length;
  char32_t minimum;
};
inline constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};

// The form a lead byte starts; null for a byte that leads none (ASCII, a
// continuation byte, an overlong or out-of-range lead).
constexpr const Utf8Lead* FindUtf8Lead(uint8_t lead) {
  for (const Utf8Lead& form : kUtf8Leads)
    if (lead >= form.first && lead <= form.last) return &form;
  return nullptr;
}

// The UTF-8 form of a valid code point.
std::string Utf8Of(char32_t cp);

// The length of the well-formed UTF-8 character that starts the text; 0 for
// none (a broken, overlong or surrogate form, a lone continuation byte).
size_t Utf8CharLength(std::string_view text);

// The one cell byte that shows a character given as its bytes: ASCII and
// single bytes as they are, others by their code page 437 glyph, '?' when the
// code page has none.
inline constexpr uint8_t kNoGlyphStandIn = '?';
uint8_t CellByteOfChar(std::string_view character);

// How a text of the outside world (a file name, a typed answer) shows in
// cells: well-formed UTF-8 character by character, as CellByteOfChar; any
// other text byte for byte, as it always did.
std::string CellTextOfUtf8(std::string_view text);

}  // namespace he
