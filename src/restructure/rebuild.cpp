// The editor's side of a rebuild: the files room does the work, this turns its
// outcome into the message the status area shows.
#include "editor/rebuild.h"

#include <string_view>

#include "editor/commands.h"
#include "editor/page_read.h"
#include "editor/reason_text.h"

namespace he {

namespace {

// Every message must fit the status area (row 40, columns 26 to 80).
constexpr size_t kMessageWidth = 55;
constexpr std::string_view kFailed = " mislukt (";
constexpr std::string_view kUnchanged = "): niets veranderd";
constexpr std::string_view kReopenEnd = ")";
// The rebuilt file is a new file under this name only: the file's other hard
// links still lead to the old one.
constexpr std::string_view kOtherNamesKeepOld =
    "De andere namen (harde links) houden de oude inhoud";
static_assert(kOtherNamesKeepOld.size() <= kMessageWidth, "the notice must fit the status area");

enum class Form : uint8_t {
  kWhole,     // the text is the whole message
  kStepFail,  // "<text> mislukt (<reason>): niets veranderd"
  kReopen,    // "<text><reason>)"
};

struct StepText {
  FileStep step;
  Form form;
  std::string_view text;
};

constexpr StepText kStepTexts[] = {
    {FileStep::kNotOpen, Form::kWhole, "Geen bestand geopend: niets veranderd"},
    {FileStep::kReadOnly, Form::kWhole, "Bestand is alleen-lezen: niets veranderd"},
    {FileStep::kNotRegular, Form::kWhole, "Geen gewoon bestand: niets veranderd"},
    {FileStep::kReplaced, Form::kWhole, "Naam wijst niet meer naar het bestand: niets veranderd"},
    {FileStep::kChanged, Form::kWhole, "Bestand intussen elders gewijzigd: niets veranderd"},
    {FileStep::kTooLarge, Form::kWhole, "Nieuwe lengte te groot: niets veranderd"},
    {FileStep::kTemporary, Form::kStepFail, "Aanmaken kopie"},
    {FileStep::kOpen, Form::kStepFail, "Openen"},
    {FileStep::kRead, Form::kStepFail, "Lezen bestand"},
    {FileStep::kWrite, Form::kStepFail, "Schrijven"},
    {FileStep::kCopy, Form::kStepFail, "Kopie maken"},
    {FileStep::kOwner, Form::kStepFail, "Eigenaar geven"},
    {FileStep::kAttributes, Form::kStepFail, "Rechten zetten"},
    {FileStep::kExtendedAttributes, Form::kStepFail, "Kenmerk zetten"},
    {FileStep::kInodeFlags, Form::kStepFail, "Vlag zetten"},
    {FileStep::kFlush, Form::kStepFail, "Opslaan"},
    {FileStep::kRename, Form::kStepFail, "Vervangen"},
    {FileStep::kReopen, Form::kReopen, "Bestand herbouwd, niet heropend ("},
};
constexpr StepText kOtherStep{FileStep::kNone, Form::kStepFail, "Herbouwen"};

constexpr size_t LongestMessage(const StepText& s) {
  switch (s.form) {
    case Form::kWhole:
      return s.text.size();
    case Form::kStepFail:
      return s.text.size() + kFailed.size() + kMaxReasonLength + kUnchanged.size();
    case Form::kReopen:
      return s.text.size() + kMaxReasonLength + kReopenEnd.size();
  }
  return 0;
}

constexpr bool MessagesFit() {
  for (const StepText& s : kStepTexts)
    if (LongestMessage(s) > kMessageWidth) return false;
  return LongestMessage(kOtherStep) <= kMessageWidth;
}
static_assert(MessagesFit(), "a rebuild message must fit the status area");

const StepText& TextFor(FileStep step) {
  for (const StepText& s : kStepTexts)
    if (s.step == step) return s;
  return kOtherStep;
}

}  // namespace

std::string RebuildMessage(const FileError& error) {
  if (!error) return "";
  const StepText& s = TextFor(error.step);
  switch (s.form) {
    case Form::kWhole:
      return std::string(s.text);
    case Form::kReopen:
      return std::string(s.text) + ReasonText(error.error) + std::string(kReopenEnd);
    case Form::kStepFail:
      break;
  }
  return std::string(s.text) + std::string(kFailed) + ReasonText(error.error) +
         std::string(kUnchanged);
}

FileError RebuildFile(Editor& ed, const RebuildPlan& plan) {
  return RebuildFile(ed.files, kEditedFile, ed.FileName, plan);
}

// A change made from the page shown is never blind: the file must still be
// as the page was read (when a page was read at all), and the rebuild holds
// it to that from its start to the rename. A file open for reading only hears
// the rebuild's own refusal.
bool RebuildShowingFailure(Editor& ed, RebuildPlan plan) {
  const bool page_seen = ed.view.PageSource || ed.view.PageReadError != 0;
  if (page_seen && ed.files.Mode(kEditedFile) == OpenMode::kReadWrite) {
    if (const std::string_view refusal = RefusalSinceRead(ed); !refusal.empty()) {
      ShowStatusMessage(ed, refusal);
      return false;
    }
    plan.read_as = ed.view.PageSource->stamp;
  }
  const uint64_t links = ed.files.Links(kEditedFile);
  const FileError error = RebuildFile(ed, plan);
  if (error) ShowStatusMessage(ed, RebuildMessage(error));
  if (!error && links > 1) ShowStatusMessage(ed, kOtherNamesKeepOld);
  return !error;
}

}  // namespace he
