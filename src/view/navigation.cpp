// The movement keys: each resets EditExtent and moves PagePosition, never below 0.
#include "editor/commands.h"
#include "view/commands.h"

namespace he {

namespace {

constexpr uint64_t kLineSize = kBytesPerLine;

void MoveBack(Editor& ed, uint64_t step) {
  ed.edit.EditExtent = 0;
  ed.view.PagePosition = ed.view.PagePosition < step ? 0 : ed.view.PagePosition - step;
}

void MoveForward(Editor& ed, uint64_t step) {
  ed.edit.EditExtent = 0;
  ed.view.PagePosition += step;  // unsigned: there is no upper limit
}

}  // namespace

void MovePageUp(Editor& ed) {
  MoveBack(ed, kPageSize);
}
void MovePageDown(Editor& ed) {
  MoveForward(ed, kPageSize);
}
void MoveLineUp(Editor& ed) {
  MoveBack(ed, kLineSize);
}
void MoveLineDown(Editor& ed) {
  MoveForward(ed, kLineSize);
}
void MoveByteLeft(Editor& ed) {
  MoveBack(ed, 1);
}
void MoveByteRight(Editor& ed) {
  MoveForward(ed, 1);
}

void MoveHome(Editor& ed) {
  ed.edit.EditExtent = 0;
  ed.view.PagePosition = 0;
}

void MoveEnd(Editor& ed) {
  ed.edit.EditExtent = 0;
  const uint64_t length = ed.files.FileLength(kEditedFile);
  ed.view.PagePosition = length < kPageSize ? 0 : length - kPageSize;
}

}  // namespace he
