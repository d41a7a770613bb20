#include "editor/history.h"

#include <utility>

#include "editor/conversions.h"
#include "editor/status_texts.h"

namespace he {

namespace {

struct StepTextRow {
  ChangeKind kind;
  const StatusText& text;
  const StatusText& one;  // for a count of one: "1 byte", not "1 bytes"
};

constexpr StepTextRow kStepTextRows[] = {
    {ChangeKind::kPageWrite, status::kPageWritten, status::kPageWritten},
    {ChangeKind::kDelete, status::kBytesDeleted, status::kByteDeleted},
    {ChangeKind::kInsert, status::kBytesInserted, status::kByteInserted},
    {ChangeKind::kCut, status::kBytesCut, status::kByteCut},
    {ChangeKind::kExtend, status::kZerosAdded, status::kZeroAdded},
};

std::string AddressText(uint64_t position, int address_mode) {
  return address_mode == 1 ? HexText(position) : DecimalText(position);
}

}  // namespace

std::string StepText(const UndoStep& step) {
  for (const StepTextRow& row : kStepTextRows) {
    if (row.kind != step.kind) continue;
    if (row.text.slot == Slot::kAddress)
      return row.text.With(AddressText(step.position, step.address_mode));
    return (step.count == 1 ? row.one : row.text).With(DecimalText(step.count));
  }
  return "";
}

std::string UndoHistory::LastStepText() const {
  return steps_.empty() ? "" : StepText(steps_.back());
}

uint64_t UndoHistory::HeldBytes() const {
  uint64_t held = 0;
  for (const UndoStep& step : steps_) held += step.saved.DiskBytes();
  for (const UndoStep& step : undone_) held += step.saved.DiskBytes();
  return held;
}

bool UndoHistory::Push(UndoStep step, const FileStamp& after) {
  undone_.clear();
  steps_.push_back(std::move(step));
  left_as_ = after;
  if (steps_.size() <= kMostUndoSteps) return true;
  steps_.pop_front();
  return false;
}

void UndoHistory::PopLast(const FileStamp& after) {
  undone_.push_back(std::move(steps_.back()));
  steps_.pop_back();
  left_as_ = after;
}

void UndoHistory::Redone(const FileStamp& after) {
  steps_.push_back(std::move(undone_.back()));
  undone_.pop_back();
  left_as_ = after;
}

bool UndoHistory::DropOldestHoldingDisk() {
  // The steps waiting for a redo go first, the one furthest from the file
  // first: they are the least likely to be wanted.
  if (!undone_.empty()) {
    undone_.pop_front();
    return true;
  }
  for (auto it = steps_.begin(); it != steps_.end(); ++it) {
    if (it->saved.empty()) continue;
    // Everything older goes with it: an undo must never skip a step.
    steps_.erase(steps_.begin(), it + 1);
    return true;
  }
  return false;
}

void UndoHistory::Clear() {
  steps_.clear();
  undone_.clear();
  left_as_.reset();
}

}  // namespace he
