// The inspector beside the page: the position in both bases, the bytes there
// read as numbers and characters, how a typed number is read, and what the
// view holds that the file does not. Its cells are a grid of their own, which
// no read-back of the page reaches; a console shows them where the window has
// room right of the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "screen/grid.h"

namespace he {

// Fills every cell of the panel from the editor's state; run before every
// update of the display.
void FillInspector(const Editor& ed, PanelGrid& panel);

// Where the inspector looks: the page's first byte, the byte under edit
// mode's cursor, or the hit the search shows.
enum class InspectedAt { kPageStart, kEditCursor, kHit };

// The bytes the inspector reads: up to 8 from the position on, as far as
// both the page and the file reach.
struct InspectedBytes {
  uint64_t position = 0;  // file offset
  std::string bytes;      // 0 to 8 bytes
  InspectedAt at = InspectedAt::kPageStart;
};
InspectedBytes BytesUnderInspection(const Editor& ed);

// The value of `size` bytes (1, 2, 4 or 8) read as an integer, unsigned or
// signed, little- or big-endian; empty when fewer bytes are there.
std::string IntegerText(std::string_view bytes, size_t size, bool is_signed, bool big_endian);
// The 4 or 8 bytes read as an IEEE float, in the shortest form that reads
// back as the same value; empty when fewer bytes are there.
std::string FloatText(std::string_view bytes, size_t size, bool big_endian);
// "U+00E9" and the glyph when the code page has one, for the well-formed
// UTF-8 character the bytes begin with; empty when they begin none.
std::string Utf8CharText(std::string_view bytes);

}  // namespace he
