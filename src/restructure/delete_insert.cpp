// Deleting a run of bytes at the page, or inserting a run of zero bytes there:
// both ask for a count and rebuild the file through the one safe rebuild.
#include <string>
#include <string_view>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/reason_text.h"
#include "editor/rebuild.h"
#include "editor/status_texts.h"
#include "restructure/commands.h"

namespace he {

namespace {

constexpr std::string_view kHexPrefix = "&h";

using PlanMaker = RebuildPlan (*)(uint64_t position, uint64_t count, uint64_t length);

uint64_t SaturatingSum(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The head up to the page, then what followed the deleted run.
RebuildPlan DeletePlan(uint64_t position, uint64_t count, uint64_t length) {
  const uint64_t after = SaturatingSum(position, count);
  return RebuildPlan{position, after < length, after, position};
}

// The head up to the page, a gap of zeros, then the rest from the page on.
RebuildPlan InsertPlan(uint64_t position, uint64_t count, uint64_t length) {
  return RebuildPlan{position, position < length, position, SaturatingSum(position, count)};
}

// Whether the rebuilt file would hold exactly the old bytes: then nothing is
// rebuilt, and the file keeps its inode, links and attributes.
bool LeavesFileAsItIs(const RebuildPlan& plan, uint64_t length) {
  if (!plan.has_tail) return plan.head_length == length;
  return plan.head_length == plan.tail_source && plan.tail_source == plan.tail_target;
}

std::string PositionText(const Editor& ed) {
  return ed.view.HexAddressMode == 1 ? HexText(ed.view.PagePosition)
                                     : DecimalText(ed.view.PagePosition);
}

// The answer is hexadecimal digits in hexadecimal address mode, else decimal.
TypedNumber CountValue(const Editor& ed, const std::string& answer) {
  return ParseTypedNumber(ed.view.HexAddressMode == 1 ? std::string(kHexPrefix) + answer : answer);
}

void ClearQuestionRow(Editor& ed) {
  ed.screen.PlaceCursor(kPromptRow, kStatusCol);
  ed.screen.PrintText(Blanks(kStatusWidth));
}

// Rebuilds by the plan for `count` bytes at the page; without the length no
// plan can be made, and nothing changes.
void ChangeAtPage(Editor& ed, uint64_t count, PlanMaker make_plan) {
  uint64_t length = 0;
  if (const FileOutcome known = ed.files.ReadLength(kEditedFile, length);
      !known && ed.files.IsOpen(kEditedFile))
    return ShowStatusMessage(ed, status::kLengthUnknown.With(ReasonText(known.errno_value())));
  const RebuildPlan plan = make_plan(ed.view.PagePosition, count, length);
  // A file opened read-only still hears why nothing happens.
  const bool writable = ed.files.Mode(kEditedFile) == OpenMode::kReadWrite;
  const bool unchanged = writable && LeavesFileAsItIs(plan, length);
  if (!unchanged) RebuildShowingFailure(ed, plan);
}

void ChangeBytes(Editor& ed, const StatusText& question, PlanMaker make_plan) {
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.screen.PlaceCursor(kPromptRow, question.col);
  ed.texts.InputText = ed.screen.InputLine(question.With(PositionText(ed)));
  uint64_t count = 0;
  const bool valid = RoundToUnsigned(CountValue(ed, ed.texts.InputText), count);
  ClearQuestionRow(ed);
  if (valid) {
    ChangeAtPage(ed, count, make_plan);
  } else {
    ShowStatusMessage(ed, status::kBadCount.text);
  }
  ed.screen.SetColours(kLightGrey, kBlue);
  ShowFileSize(ed);
}

}  // namespace

void DeleteBytes(Editor& ed) {
  ChangeBytes(ed, status::kDeleteQuestion, DeletePlan);
}

void InsertBytes(Editor& ed) {
  ChangeBytes(ed, status::kInsertQuestion, InsertPlan);
}

}  // namespace he
