// Every text of the status area fits its row from its column on, with the
// longest text its slot can take: a longer one would run off the screen or be
// cut, and the user would lose the end of the message (often the part that
// says whether anything changed).
#include "editor/status_texts.h"

#include <gtest/gtest.h>

#include "editor/history.h"

namespace he {
namespace {

void ExpectFits(const StatusText& s) {
  const size_t room = static_cast<size_t>(kScreenCols + 1 - s.col);
  EXPECT_LE(s.LongestLength(), room) << '"' << s.text << "\" at column " << s.col;
}

TEST(StatusTextsTest, EveryTextFitsItsRow) {
  for (const StatusText& s : kStatusTexts) ExpectFits(s);
  for (const RebuildStepText& s : kRebuildStepTexts) ExpectFits(s.text);
}

// What a change did goes into the undo's line whole: "Ongedaan gemaakt: " and
// the longest of them still fit the row.
TEST(StatusTextsTest, EveryChangeTextFitsTheUndoLine) {
  for (const StatusText& s : kStepTexts)
    EXPECT_LE(s.LongestLength(), kMaxStepLength) << '"' << s.text << s.tail << '"';
  ExpectFits(status::kUndone);
}

TEST(StatusTextsTest, AFilledSlotSitsBetweenTextAndTail) {
  EXPECT_EQ(status::kFlushFailed.With("schijf vol"), "Opslaan op schijf mislukt (schijf vol)");
  EXPECT_EQ(status::kBadCount.With("ignored"), status::kBadCount.text);
}

// A count of one reads "1 byte", never "1 bytes"; a page write names its page.
TEST(StatusTextsTest, AChangeOfOneSaysItInTheSingular) {
  struct Case {
    ChangeKind kind;
    uint64_t count;
    const char* text;
  };
  const Case cases[] = {
      {ChangeKind::kDelete, 1, "1 byte verwijderd"},
      {ChangeKind::kDelete, 2, "2 bytes verwijderd"},
      {ChangeKind::kInsert, 1, "1 byte ingevoegd"},
      {ChangeKind::kInsert, 0, "0 bytes ingevoegd"},
      {ChangeKind::kCut, 1, "1 byte afgeknipt"},
      {ChangeKind::kCut, 512, "512 bytes afgeknipt"},
      {ChangeKind::kExtend, 1, "1 nul aangevuld"},
      {ChangeKind::kExtend, 3, "3 nullen aangevuld"},
      {ChangeKind::kPageWrite, 1, "pagina 600 gewijzigd"},
  };
  for (const Case& c : cases) {
    UndoStep step;
    step.kind = c.kind;
    step.count = c.count;
    step.position = 0x600;
    EXPECT_EQ(StepText(step), c.text);
  }
}

}  // namespace
}  // namespace he
