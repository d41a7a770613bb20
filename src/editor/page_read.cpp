#include "editor/page_read.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "editor/commands.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"
#include "screen/screen_map.h"

namespace he {

namespace {

// A device or pipe read without waiting had nothing to give at that moment.
constexpr std::string_view kNoDataNow = "geen gegevens";
static_assert(kNoDataNow.size() <= kMaxReasonLength, "a reason must fit the status area");

struct StampAnswer {
  StampCheck check;
  std::string_view refusal;  // empty: the change may go ahead
};

constexpr StampAnswer kStampAnswers[] = {
    {StampCheck::kSame, ""},
    {StampCheck::kNameMoved, status::kNameMoved.text},
    {StampCheck::kChanged, status::kChangedMeanwhile.text},
};

std::string_view StampRefusal(StampCheck check) {
  for (const StampAnswer& answer : kStampAnswers)
    if (answer.check == check) return answer.refusal;
  return status::kChangedMeanwhile.text;
}

// The page's bytes in the file are still those read: this also catches a
// change within the clock tick of the modification time. A read that fails
// says why.
std::string BytesRefusal(Editor& ed, const PageOrigin& origin) {
  const uint64_t length = origin.stamp.length;
  const size_t in_file =
      origin.position >= length
          ? 0
          : static_cast<size_t>(std::min<uint64_t>(origin.bytes.size(), length - origin.position));
  std::string now(in_file, '\0');
  if (const FileOutcome read = ed.files.ReadAt(kEditedFile, origin.position + 1, now); !read)
    return status::kCheckFailed.With(ReasonText(read.error().error));
  return origin.bytes.compare(0, now.size(), now) == 0
             ? ""
             : std::string(status::kChangedMeanwhile.text);
}

}  // namespace

void ReadShownPage(Editor& ed, uint64_t page_position) {
  ReadShownPage(ed, page_position, std::nullopt);
}

void ReadShownPage(Editor& ed, uint64_t page_position, const std::optional<FileStamp>& looked) {
  // The last origin's bytes take the new ones without a fresh allocation.
  std::optional<PageOrigin> origin = std::move(ed.view.PageSource);
  ed.view.PageSource.reset();
  ed.view.PageReadError = 0;
  if (!ed.files.IsOpen(kEditedFile)) return;  // the page stays as it is
  // Taken before the read: a change made during it makes the stamp old, so
  // F2 refuses rather than trusting bytes read half before it.
  const bool look_again = !looked || ed.files.Streams(kEditedFile);
  const std::optional<FileStamp> stamp = look_again ? ed.files.Stamp(kEditedFile) : looked;
  if (const FileOutcome read = ed.files.ReadAt(kEditedFile, page_position + 1, ed.view.PageBuffer);
      !read) {
    ed.view.PageReadError = read.error().error;
    return;
  }
  if (!stamp) return;
  if (!origin) origin.emplace();
  origin->stamp = *stamp;
  origin->position = page_position;
  origin->bytes.assign(ed.view.PageBuffer);
  ed.view.PageSource = std::move(origin);
}

void RenderReadPage(Editor& ed) {
  const std::optional<PageOrigin>& origin = ed.view.PageSource;
  // A stream's read may have brought more than its length before the read.
  if (!origin || origin->position != ed.view.PagePosition || ed.files.Streams(kEditedFile))
    return RenderPage(ed);
  RenderPage(ed, origin->stamp.length);
}

void ShowPageReadFailure(Editor& ed) {
  if (ed.view.PageReadError == 0) return;
  const int error = ed.view.PageReadError;
  const std::string reason = error == EAGAIN ? std::string(kNoDataNow) : ReasonText(error);
  ShowStatusMessage(ed, status::kPageReadFailed.With(reason));
}

namespace {

// How often the page of a stream looks for more bytes while it waits for a key.
constexpr double kStreamWatchSeconds = 0.1;

// The page wants bytes the stream has not brought, and may still bring.
bool PageAwaitsStream(Editor& ed) {
  if (!ed.files.Streams(kEditedFile) || ed.view.PagePosition >= kMostKeptStreamBytes) return false;
  const uint64_t length = ed.files.FileLength(kEditedFile);
  return length < ed.view.PagePosition + kPageSize && length < kMostKeptStreamBytes;
}

}  // namespace

void WatchStreamUntilKey(Editor& ed) {
  if (!ed.files.Streams(kEditedFile)) return;
  ShowFileSize(ed);  // what the stream brought so far, which the read may have grown
  while (PageAwaitsStream(ed) && !ed.screen.KeyWithin(kStreamWatchSeconds)) {
    const uint64_t had = ed.files.FileLength(kEditedFile);
    const bool failed_before = ed.view.PageReadError != 0;
    ReadShownPage(ed, ed.view.PagePosition);
    if (ed.files.FileLength(kEditedFile) == had) continue;
    RenderPage(ed);
    if (failed_before && ed.view.PageReadError == 0) ShowStatusMessage(ed, "");
    ShowPageReadFailure(ed);
    ShowFileSize(ed);
  }
}

std::string RefusalSinceRead(Editor& ed) {
  if (!ed.view.PageSource) return std::string(status::kPageUnread.text);
  const PageOrigin& origin = *ed.view.PageSource;
  int error = 0;
  const StampCheck check = ed.files.Check(kEditedFile, ed.FileName, origin.stamp, error);
  if (check == StampCheck::kCannotTell) return status::kCheckFailed.With(ReasonText(error));
  if (const std::string_view refusal = StampRefusal(check); !refusal.empty())
    return std::string(refusal);
  return BytesRefusal(ed, origin);
}

}  // namespace he
