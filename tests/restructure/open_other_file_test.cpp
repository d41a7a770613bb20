// Switching to another file with o: the name bar, the size display, the page
// that stays where it was, and the answers that open nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::PatternBytes;
using test::Session;
using test::Trimmed;

constexpr int kBarAttr = Attr(kBlue, kLightGrey);

struct OpenCase {
  const char* what;
  std::string answer;
  bool opens;             // file number 1 open afterwards
  std::string size_text;  // row 39 from column 3
  std::string bar;        // row 2, columns 2 to 80 (trailing blanks cut)
  std::string message;    // row 40 from column 26 (trailing blanks cut)
};

// 95 L's and a tail, spelled out: built at run time from std::string(95, 'L'),
// its copies into the table below made GCC 12 under ThreadSanitizer warn of
// a copy out of bounds (-Warray-bounds).
constexpr std::string_view kLongName =
    "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"
    "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL-tail.bin";
static_assert(kLongName.size() == 95 + 9);

const OpenCase kOpenCases[] = {
    {"another file", "short.bin", true, " 100 bytes", "short.bin", ""},
    {"a new file is created empty", "new.bin", true, " 0 bytes", "new.bin", ""},
    {"a name longer than 79 characters", std::string(kLongName), true, " 0 bytes",
     std::string(kLongName.substr(kLongName.size() - 79)), ""},
    {"a name kept exactly as typed", " spaced ", true, " 0 bytes", " spaced", ""},
    {"a name that cannot be opened", "missing-dir/x.bin", false, " 0 bytes", "missing-dir/x.bin",
     "Openen mislukt (ontbreekt): geen bestand open"},
    {"an empty answer changes nothing", "", true, " 4000 bytes",
     "the-first-file-with-a-long-name.bin", ""},
};

TEST(OpenOtherFileTest, SwitchesFileNameBarAndSize) {
  for (const OpenCase& c : kOpenCases) {
    Session s;
    s.Fixture("the-first-file-with-a-long-name.bin", PatternBytes(4000));
    s.Fixture("short.bin", PatternBytes(100));
    s.Start("the-first-file-with-a-long-name.bin");
    TypeAnswer(s, c.answer);
    OpenOtherFile(s.ed);

    EXPECT_EQ(s.ed.texts.InputText, c.answer) << c.what;
    const std::string expected_name =
        c.answer.empty() ? "the-first-file-with-a-long-name.bin" : c.answer;
    EXPECT_EQ(s.ed.FileName, expected_name) << c.what;
    EXPECT_EQ(s.files.IsOpen(kEditedFile), c.opens) << c.what;
    EXPECT_EQ(s.Text(2, 1, 1), " ") << c.what;
    EXPECT_EQ(Trimmed(s.Text(2, 2, 79)), c.bar) << c.what;
    EXPECT_EQ(s.AttrAt(2, 80), kBarAttr) << c.what;
    EXPECT_EQ(s.Text(39, 3, c.size_text.size() + 1), c.size_text + " ") << c.what;
    EXPECT_EQ(Trimmed(s.Text(kPromptRow, kStatusCol, kStatusWidth)), c.message) << c.what;
    EXPECT_EQ(s.screen.Background(), kBlue) << c.what;
    if (c.opens) {
      EXPECT_TRUE(s.dir.Exists(expected_name)) << c.what;
    }
  }
}

TEST(OpenOtherFileTest, KeepsThePageAndTheOtherSettings) {
  Session s;
  s.Fixture("big.bin", PatternBytes(4000));
  s.Fixture("short.bin", PatternBytes(100));
  s.Start("big.bin");
  s.ed.view.PagePosition = 1536;
  s.ed.view.HexAddressMode = 0;
  s.ed.view.SavedPage = std::string(512, 'S');
  s.ed.mark.TruncateOffset = 7;
  TypeAnswer(s, "short.bin");
  OpenOtherFile(s.ed);
  EXPECT_EQ(s.ed.view.PagePosition, 1536u);
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);
  EXPECT_EQ(s.ed.view.SavedPage, std::string(512, 'S'));
  EXPECT_EQ(s.ed.mark.TruncateOffset, 7);
  EXPECT_EQ(s.Text(41, 4, 8), "64 hex. ");
}

// Through the main loop: the page stays beyond the end of the shorter file
// until the user moves; Home then shows the new file's first bytes.
TEST(OpenOtherFileTest, AShorterFileLeavesThePageBeyondItsEnd) {
  Session s;
  s.Fixture("big.bin", PatternBytes(4000));
  const std::string other = std::string("\xAB\xCD") + PatternBytes(98);
  s.Fixture("short.bin", other);
  for (int i = 0; i < 3; ++i) s.console.Type(keys::PgDn);
  s.console.Type("o");
  TypeAnswer(s, "short.bin");
  s.console.Type(keys::Home);
  s.console.Type("z");  // a key that does nothing: lets the test see the page after Home
  int beyond_attr = 0;
  std::string first_after_home;
  uint64_t position_after_open = 0;
  const int keys_before_home = 3 + 1 + 10;  // PgDn x3, o, the name and Enter
  s.console.on_wait = [&](int delivered) {
    if (delivered == keys_before_home) {
      beyond_attr = s.AttrAt(4, 15);
      position_after_open = s.ed.view.PagePosition;
    }
    if (delivered == keys_before_home + 1) first_after_home = s.Text(4, 15, 5);
  };
  s.Run("big.bin");
  EXPECT_EQ(position_after_open, 1536u);
  EXPECT_EQ(beyond_attr, kAttrBeyondEnd);
  EXPECT_EQ(first_after_home, "AB CD");
  EXPECT_EQ(s.ed.FileName, "short.bin");
}

TEST(OpenOtherFileTest, AShorterNameClearsTheRestOfTheOldOne) {
  Session s;
  const std::string long_name = std::string(70, 'x');
  s.Fixture(long_name, "1");
  s.Start(long_name);
  TypeAnswer(s, "b");
  OpenOtherFile(s.ed);
  EXPECT_EQ(s.Text(2), " b" + std::string(78, ' '));
}

}  // namespace
}  // namespace he
