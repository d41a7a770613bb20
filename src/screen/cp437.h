// Code page 437: the glyph of every byte value, as the console shows file bytes,
// and the way back from a typed character to its byte.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace he
