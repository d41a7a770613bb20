// The three stages of a search run: the request on row 39, the window scan and
// the hit display with its F3 continuation. RunSearch strings them together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/editor.h"

namespace he::search {

inline constexpr uint64_t kWindowStep = 51200;  // 100 blocks of 512
inline constexpr uint64_t kWindowBytes = kSearchWindowSize;

// The bytes of a hexadecimal entry: two digits per group of three characters.
std::string HexEntryBytes(std::string_view entry);

// Asks for the pattern and leaves SearchPattern and PatternLength set.
void EnterRequest(Editor& ed);

// The scan's state as the next stage takes it over, spelled as the rest of
// the program-wide state.
struct ScanOutcome {
  uint64_t SavedPosition = 0;  // where the run began; the view goes back there
  uint64_t WindowStart = 0;    // start of the last window scanned
  uint32_t HitOffset = 0;      // window offset of the hit, when found
  bool Found = false;
  bool Cancelled = false;
  // The file as the scan looked at it just before it reported the hit, which
  // the hit's page read takes as its stamp; empty when it did not look.
  std::optional<FileStamp> HitLook;
};

// Scans windows from PagePosition on until a hit, Escape or the end of file,
// and reports on row 41.
ScanOutcome ScanWindows(Editor& ed);

// The matcher and the file's scan a search keeps for its F3 presses.
class SearchScan;
// The same with the search's scan, for a run after the first.
ScanOutcome ScanWindows(Editor& ed, SearchScan& search);

// Shows the hit on a page that keeps it away from the edges and waits for a
// key. True when the key was F3: the search goes on from the byte after it.
bool ShowHit(Editor& ed, const ScanOutcome& scan);

}  // namespace he::search
