// Deleting a run of bytes at the page, or inserting a run of zero bytes there:
// both ask for a count and rebuild the file through the one safe rebuild.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/reason_text.h"
#include "editor/rebuild.h"
#include "editor/status_texts.h"
#include "editor/undo.h"
#include "restructure/commands.h"

namespace he {

namespace {

constexpr std::string_view kHexPrefix = "&h";

using PlanMaker = RebuildPlan (*)(uint64_t position, uint64_t count, uint64_t length);

// What a change does, for the history and the line that says so: the run
// it removes is saved first.
struct Effect {
  ChangeKind kind;
  uint64_t count;
  uint64_t removed = 0;  // bytes from the position on that the undo puts back
};
using EffectOf = Effect (*)(uint64_t position, uint64_t count, uint64_t length);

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

// A position past the end lengthens the file with zeros up to it, whatever
// the command.
Effect DeleteEffect(uint64_t position, uint64_t count, uint64_t length) {
  if (position > length) return {ChangeKind::kExtend, position - length};
  const uint64_t removed = std::min(count, length - position);
  return {ChangeKind::kDelete, removed, removed};
}

Effect InsertEffect(uint64_t position, uint64_t count, uint64_t length) {
  if (position > length) return {ChangeKind::kExtend, position - length};
  return {ChangeKind::kInsert, position == length ? 0 : count};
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

// Rebuilds by the plan and keeps the step for u; says what was done.
void MakeChange(Editor& ed, const RebuildPlan& plan, const Effect& effect) {
  const uint64_t position = ed.view.PagePosition;
  PendingChange change =
      BeginChange(ed, effect.kind, position, effect.count, position, effect.removed);
  if (RebuildShowingFailure(ed, plan)) {
    ChangeMade(ed, std::move(change));
  } else if (!ed.files.IsOpen(kEditedFile)) {
    ChangeLeftUnknown(ed);  // the new content took the name, but it did not reopen
  }
}

struct ChangeCommand {
  const StatusText& question;
  PlanMaker make_plan;
  EffectOf effect_of;
};

// Rebuilds by the command's plan for `count` bytes at the page; without the
// length no plan can be made, and nothing changes.
void ChangeAtPage(Editor& ed, const ChangeCommand& command, uint64_t count) {
  uint64_t length = 0;
  if (const FileOutcome known = ed.files.ReadLength(kEditedFile, length);
      !known && ed.files.IsOpen(kEditedFile))
    return ShowStatusMessage(ed, status::kLengthUnknown.With(ReasonText(known.error().error)));
  const RebuildPlan plan = command.make_plan(ed.view.PagePosition, count, length);
  const Effect effect = command.effect_of(ed.view.PagePosition, count, length);
  // A file opened read-only still hears why nothing happens.
  const bool writable = ed.files.Mode(kEditedFile) == OpenMode::kReadWrite;
  if (!writable) {
    RebuildShowingFailure(ed, plan);
  } else if (LeavesFileAsItIs(plan, length)) {
    UndoStep nothing;  // says "0 bytes ..."
    nothing.kind = effect.kind;
    ShowStatusLine(ed, kDoneRow, StepText(nothing));
  } else {
    MakeChange(ed, plan, effect);
  }
}

void ChangeBytes(Editor& ed, const ChangeCommand& command) {
  const StatusText& question = command.question;
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.screen.PlaceCursor(kPromptRow, question.col);
  ed.texts.InputText = ed.screen.InputLine(question.With(PositionText(ed)));
  uint64_t count = 0;
  const bool valid = RoundToUnsigned(CountValue(ed, ed.texts.InputText), count);
  ClearQuestionRow(ed);
  if (valid) {
    ChangeAtPage(ed, command, count);
  } else {
    ShowStatusMessage(ed, status::kBadCount.text);
  }
  ed.screen.SetColours(kLightGrey, kBlue);
  ShowFileSize(ed);
}

}  // namespace

void DeleteBytes(Editor& ed) {
  ChangeBytes(ed, {status::kDeleteQuestion, DeletePlan, DeleteEffect});
}

void InsertBytes(Editor& ed) {
  ChangeBytes(ed, {status::kInsertQuestion, InsertPlan, InsertEffect});
}

}  // namespace he
