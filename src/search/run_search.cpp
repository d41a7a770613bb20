// The search command: the request, the window scan and the hit display, with
// F3 going back to the scan from the byte after the hit.
#include <algorithm>
#include <optional>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/status_texts.h"
#include "screen/keys.h"
#include "search/commands.h"
#include "search/search_stages.h"
#include "search/window_scan.h"

namespace he {

namespace search {

namespace {

constexpr int kReportCol = kStatusCol;
constexpr int kOffsetBlanks = 8;

SearchRule RuleOf(const Editor& ed) {
  SearchRule rule;
  rule.pattern.assign(ed.search.SearchPattern.begin(),
                      ed.search.SearchPattern.begin() + ed.search.PatternLength);
  rule.mask = ed.search.SearchMask;
  rule.wildcard = static_cast<uint8_t>(ed.search.WildcardChar & 0xFF);
  rule.negative = ed.search.NegativeSearch == 1;
  return rule;
}

void ShowOnReportRow(Editor& ed, const std::string& text) {
  ed.screen.PlaceCursor(kProgressRow, kReportCol);
  ed.screen.PrintText(text);
}

void ShowOffset(Editor& ed, uint64_t offset) {
  ShowOnReportRow(ed, HexText(offset) + Blanks(kOffsetBlanks));
}

}  // namespace

// The matcher and the file's scan, with its threads, for a search and every
// F3 after it.
class SearchScan {
 public:
  explicit SearchScan(Editor& ed) : matcher_(RuleOf(ed)), scan_(ed.files, kEditedFile, matcher_) {}
  FileScan& scan() { return scan_; }
  size_t pattern_length() const { return matcher_.length(); }

 private:
  WindowMatcher matcher_;
  FileScan scan_;
};

namespace {

// The file is read in large chunks and searched as far as each window needs;
// a window then only needs to know whether the first hit found so far lies in
// it. Starts from the scan's beginning up to searched_to hold no hit.
class HitFinder {
 public:
  HitFinder(SearchScan& search, uint64_t from)
      : scan_(search.scan()), pattern_length_(search.pattern_length()), searched_to_(from) {
    // F3 goes on from the look at the file before the hit it showed.
    scan_.Continue();
  }

  // The first hit below end, if any; positions past the end of the file are
  // never starts.
  std::optional<uint64_t> FirstBelow(uint64_t end) {
    while (!hit_ && searched_to_ < std::min(end, scan_.LengthUpTo(end)) && !scan_.read_failed()) {
      const uint64_t limit = std::min(end, length());
      const uint64_t possible = std::min(length(), scan_.FirstPossibleStart(searched_to_));
      if (possible > searched_to_) {
        searched_to_ = holes_end_ = possible;
        continue;
      }
      // No further than the window needs: a slow pattern then still looks
      // for Escape after every window.
      hit_ = scan_.First(searched_to_, limit);
      searched_to_ = limit;
    }
    if (hit_ && *hit_ < end) return hit_;
    return std::nullopt;
  }

  // The window to scan when next follows the last one: the windows that lie
  // wholly below the holes passed over hold no hit and are passed over too.
  uint64_t NextWindowShown(uint64_t next) const {
    if (holes_end_ <= next || holes_end_ - next < kWindowStep) return next;
    return next + (holes_end_ - next) / kWindowStep * kWindowStep;
  }

  bool read_failed() const { return scan_.read_failed(); }
  int read_error() const { return scan_.read_error(); }
  const std::optional<FileStamp>& last_look() const { return scan_.last_look(); }
  // Less than at the start when the file shrank during the scan.
  uint64_t length() const { return scan_.file_length(); }
  size_t pattern_length() const { return pattern_length_; }

 private:
  FileScan& scan_;
  size_t pattern_length_;
  uint64_t searched_to_;
  uint64_t holes_end_ = 0;  // the end of the last holes passed over
  std::optional<uint64_t> hit_;
};

// A window's starts run up to where the whole pattern still lies in it.
uint64_t WindowStartsEnd(uint64_t window_start, size_t pattern_length) {
  const uint64_t starts = kWindowBytes - pattern_length + 1;
  return window_start > UINT64_MAX - starts ? UINT64_MAX : window_start + starts;
}

uint64_t WindowHitsEnd(uint64_t window_start) {
  return window_start > UINT64_MAX - kWindowStep ? UINT64_MAX : window_start + kWindowStep;
}

void Report(Editor& ed, HitFinder& finder, ScanOutcome& out) {
  if (finder.read_failed()) {
    out.Found = false;
    ShowStatusMessage(ed, status::kSearchReadFailed.With(ReasonText(finder.read_error())));
    return;
  }
  // A window that was cancelled may hold its first start beyond the ones it
  // owns; it is shown all the same.
  const auto first = finder.FirstBelow(WindowStartsEnd(out.WindowStart, finder.pattern_length()));
  if (first) {
    out.HitOffset = static_cast<uint32_t>(*first - out.WindowStart);
    out.HitLook = finder.last_look();
    ShowOffset(ed, *first);
  } else {
    ShowOnReportRow(ed, std::string(status::kNotFound.text));
  }
}

// The keyboard is looked at after a window once this long has passed since
// the last look, rather than after every window: a look is a system call,
// which at memory speed would cost as much as the scan. A window read from
// a disk takes longer than this, so there every window still looks.
constexpr double kKeyLookSeconds = 0.001;

class KeyLooks {
 public:
  explicit KeyLooks(Editor& ed) : ed_(ed) {}

  bool Due() { return ed_.screen.SecondsNow() - last_ >= kKeyLookSeconds; }

  // One key, as after every window before; only Escape counts.
  bool Cancelled() {
    last_ = ed_.screen.SecondsNow();
    return ed_.screen.ReadKey() == keys::Escape || ed_.screen.InputEnded();
  }

 private:
  Editor& ed_;
  double last_ = -1e300;
};

}  // namespace

ScanOutcome ScanWindows(Editor& ed) {
  SearchScan search(ed);
  return ScanWindows(ed, search);
}

ScanOutcome ScanWindows(Editor& ed, SearchScan& search) {
  ScanOutcome out;
  out.SavedPosition = ed.view.PagePosition;
  HitFinder finder(search, ed.view.PagePosition);
  KeyLooks looks(ed);
  for (;;) {
    out.WindowStart = ed.view.PagePosition;
    out.Found = finder.FirstBelow(WindowHitsEnd(out.WindowStart)).has_value();
    ed.view.PagePosition = finder.NextWindowShown(ed.view.PagePosition + kWindowStep);
    // The progress is seen only when the screen is brought up to date, which
    // happens no more often than the keyboard is looked at.
    if (looks.Due()) {
      ShowOffset(ed, out.WindowStart);
      ed.screen.RefreshSometimes();
      out.Cancelled = looks.Cancelled();
    }
    const bool past_end = out.WindowStart > finder.length() + 1;
    if (out.Found || out.Cancelled || past_end || finder.read_failed()) break;
  }
  ed.view.PagePosition = out.WindowStart;
  Report(ed, finder, out);
  return out;
}

}  // namespace search

void RunSearch(Editor& ed) {
  ed.search.NegativeSearch = 0;  // "-" makes only the request it is typed in negative
  search::EnterRequest(ed);
  // Made once: F3 goes on with the same threads, read areas and tables.
  search::SearchScan search(ed);
  for (;;) {
    const search::ScanOutcome scan = search::ScanWindows(ed, search);
    if (!scan.Found || scan.Cancelled) {
      ed.view.PagePosition = scan.SavedPosition;
      return;
    }
    if (ed.search.OnHitFound != nullptr) ed.search.OnHitFound();
    if (!search::ShowHit(ed, scan)) return;
  }
}

}  // namespace he
