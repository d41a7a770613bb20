// The hit display: a page that keeps the hit away from the top and bottom
// edges, the hit's bytes recoloured in both fields, and F3 to go on.
#include <array>
#include <cstddef>
#include <string_view>

#include "editor/commands.h"
#include "editor/page_read.h"
#include "screen/keys.h"
#include "search/search_stages.h"

namespace he::search {

namespace {

constexpr uint64_t kPageMask = ~uint64_t{kPageSize - 1};
constexpr uint64_t kHalfPage = kPageSize / 2;
constexpr uint64_t kHighestPlace = 384;  // a hit further down moves the page on
constexpr uint64_t kLowestPlace = 128;   // a hit further up moves the page back

struct Placement {
  uint64_t HitPage;
  int offset;  // of the hit on the page
};

Placement PlaceHit(uint64_t hit) {
  uint64_t page = hit & kPageMask;
  uint64_t offset = hit - page;
  if (offset > kHighestPlace) {
    page += kHalfPage;
    offset -= kHalfPage;
  } else if (offset < kLowestPlace && page >= kHalfPage) {
    page -= kHalfPage;
    offset += kHalfPage;
  }
  return {page, static_cast<int>(offset)};
}

// The cells of one row the colouring prints again, gathered so that the row
// takes one print: the page's cells hold no byte that printing obeys, so
// this prints what one print per cell would, in the same places.
struct RowPiece {
  std::array<char, kBytesPerLine * kCellsPerByte> text{};
  size_t size = 0;
  void Add(char c) { text[size++] = c; }
  void PrintAt(TextScreen& s) {
    s.PrintText(std::string_view(text.data(), size));
    size = 0;
  }
};

char CellChar(const TextScreen& s, int row, int col) {
  return static_cast<char>(s.ReadCellChar(row, col));
}

void ColourCharacters(TextScreen& s, int offset, int64_t count) {
  int row = PageRow(offset), col = CharCol(offset);
  s.SetColours(kLightGreen);
  s.PlaceCursor(row, col);
  RowPiece piece;
  for (int64_t i = 0; i < count; ++i) {
    piece.Add(CellChar(s, row, col));
    if (++col > kLastCharCol) {
      piece.PrintAt(s);
      ++row;
      col = kFirstCharCol;
      s.PlaceCursor(row, col);
    }
  }
  piece.PrintAt(s);
}

void ColourHexDigits(TextScreen& s, int offset, int64_t count) {
  int row = PageRow(offset), col = HexCol(offset);
  s.SetColours(kLightRed);
  s.PlaceCursor(row, col);
  RowPiece piece;
  for (int64_t i = 0; i < count; ++i) {
    piece.Add(CellChar(s, row, col));
    piece.Add(CellChar(s, row, col + 1));
    piece.Add(' ');
    col += kCellsPerByte;
    if (col > kLastHexCol) {
      piece.PrintAt(s);
      ++row;
      col = kFirstHexCol;
      s.PlaceCursor(row, col);
    }
  }
  piece.PrintAt(s);
}

}  // namespace

bool ShowHit(Editor& ed, const ScanOutcome& scan) {
  const uint64_t hit = scan.WindowStart + scan.HitOffset;
  const uint64_t ResumePosition = hit + 1;
  ed.search.LastHit = hit;
  const Placement place = PlaceHit(hit);
  ed.view.PagePosition = place.HitPage;
  ReadShownPage(ed, place.HitPage, scan.HitLook);
  RenderReadPage(ed);
  ShowPageReadFailure(ed);
  ed.view.PagePosition = ResumePosition;
  ColourCharacters(ed.screen, place.offset, ed.search.PatternLength);
  ColourHexDigits(ed.screen, place.offset, ed.search.PatternLength);
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.search.HitOnScreen = true;
  const std::string key = ed.screen.WaitKey();
  ed.search.HitOnScreen = false;
  if (key == keys::F3) return true;  // PagePosition is already the byte after the hit
  ed.view.PagePosition = place.HitPage;
  return false;
}

}  // namespace he::search
