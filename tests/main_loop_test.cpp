// Whole sessions through the real main loop: start-up, the frame, rendering,
// navigation, the address entry, the page store and the exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/session.h"

namespace he {
namespace {

using test::PatternBytes;
using test::Session;

constexpr int kTitleAttr = Attr(kWhite, kMagenta);
constexpr int kBarAttr = Attr(kBlue, kLightGrey);

TEST(StartUpTest, DrawsTheFrame) {
  Session s;
  s.Fixture("data.bin", PatternBytes(100));
  s.Run("data.bin");
  EXPECT_EQ(s.Text(1).size(), 80u);
  EXPECT_EQ(s.Text(1, 1, 4), " he ");
  EXPECT_EQ(s.AttrAt(1, 1), kTitleAttr);
  EXPECT_EQ(s.AttrAt(1, 80), kTitleAttr);
  EXPECT_EQ(s.Text(2), " data.bin" + std::string(71, ' '));
  EXPECT_EQ(s.AttrAt(2, 80), kBarAttr);
  EXPECT_EQ(s.Text(37),
            "F1: Help\xB3PgUp/PgDn\xB3Home/End\xB3Pijl-keys\xB3"
            "F9: Bewaar\xB3"
            "F10: Haal op\xB3"
            "e: Edit\xB3"
            "F2: Update");
  EXPECT_EQ(s.Text(43),
            "i: invoer adres\xB3v: verwijder bytes\xB3t: voeg bytes tussen\xB3q: hex/dec.\xB3"
            "Esc: Stoppen");
  EXPECT_EQ(s.AttrAt(37, 1), kBarAttr);
  EXPECT_EQ(s.AttrAt(43, 80), kBarAttr);
  EXPECT_EQ(s.Text(39, 3, 23), " 100 bytes" + std::string(13, ' '));
  EXPECT_EQ(s.Text(41, 4, 8), "64 hex. ");
  EXPECT_EQ(s.AttrAt(3, 1), 23);
  EXPECT_EQ(s.AttrAt(42, 1), 23);
}

TEST(StartUpTest, LongNameShowsItsLast79Characters) {
  Session s;
  const std::string name = std::string(90, 'n') + "END";
  s.Fixture(name, "x");
  s.Run(name);
  EXPECT_EQ(s.Text(2, 2, 79), name.substr(name.size() - 79));
  EXPECT_EQ(s.Text(2, 1, 1), " ");
}

TEST(StartUpTest, NoFileShowsZeroAndBlanksInDarkGrey) {
  Session s;
  s.Run("");
  EXPECT_EQ(s.Text(39, 3, 8), " 0 bytes");
  EXPECT_EQ(s.Text(41, 4, 6), "0 hex.");
  EXPECT_EQ(s.Text(4, 15, 6), "20 20 ");
  EXPECT_EQ(s.AttrAt(4, 15), 24);
  EXPECT_EQ(s.AttrAt(35, 79), 24);
}

TEST(StartUpTest, MissingFileIsCreatedEmpty) {
  Session s;
  s.Run("new.bin");
  EXPECT_TRUE(s.dir.Exists("new.bin"));
  EXPECT_EQ(s.FileBytes("new.bin"), "");
  EXPECT_EQ(s.Text(4, 15, 2), "00");
}

TEST(StartUpTest, NameWithBackslashOpensRelativeToTemp) {
  Session s;
  std::filesystem::create_directory(s.dir.path() + "/tmpdir");
  s.dir.Write("tmpdir/a\\b", "TEMPFILE");
  s.dir.Write("a\\b", "STARTDIR");
  setenv("TEMP", (s.dir.path() + "/tmpdir").c_str(), 1);
  s.Run("a\\b");
  unsetenv("TEMP");
  EXPECT_EQ(s.Text(4, 64, 8), "TEMPFILE");
}

TEST(RenderTest, HundredByteFileShadesFromOffset100) {
  Session s;
  s.Fixture("f", PatternBytes(100));
  s.Run("f");
  // Offset 99 is row 10, byte 3; offset 100 is row 10, byte 4.
  EXPECT_EQ(s.AttrAt(10, 24), 23);
  EXPECT_EQ(s.AttrAt(10, 25), 23);
  EXPECT_EQ(s.AttrAt(10, 67), 23);
  EXPECT_EQ(s.AttrAt(10, 27), 24);
  EXPECT_EQ(s.AttrAt(10, 28), 24);
  EXPECT_EQ(s.AttrAt(10, 68), 24);
  EXPECT_EQ(s.AttrAt(35, 61), 24);
  EXPECT_EQ(s.AttrAt(35, 79), 24);
  EXPECT_EQ(s.AttrAt(4, 15), 23);
  EXPECT_EQ(s.Text(10, 27, 2), "00");
  EXPECT_EQ(s.CharAt(10, 68), 0);
  EXPECT_EQ(s.AttrAt(20, 5), 23);  // the address column stays light grey
}

TEST(RenderTest, ShadingAtEveryPositionMatchesTheFileEnd) {
  // Every page offset of the end, through the whole-line and cell-by-cell walks.
  for (uint64_t length : {0ull, 1ull, 15ull, 16ull, 17ull, 255ull, 511ull, 512ull, 513ull}) {
    Session s;
    s.Fixture("f", PatternBytes(length));
    s.Run("f");
    for (int k = 0; k < kPageSize; ++k) {
      const int want = static_cast<uint64_t>(k) < length ? 23 : 24;
      ASSERT_EQ(s.AttrAt(PageRow(k), HexCol(k)), want) << length << " " << k;
      ASSERT_EQ(s.AttrAt(PageRow(k), HexCol(k) + 1), want) << length << " " << k;
      ASSERT_EQ(s.AttrAt(PageRow(k), CharCol(k)), want) << length << " " << k;
    }
  }
}

TEST(RenderTest, PageOneBelowTheEndHasOnlyItsFirstByteLight) {
  Session s;
  s.Fixture("f", PatternBytes(1000));
  s.console.Type({"i", "3", "E", "7", keys::Enter});  // 0x3E7 = 999
  s.Run("f");
  EXPECT_EQ(s.ed.view.PagePosition, 999u);
  EXPECT_EQ(s.AttrAt(4, 15), 23);
  EXPECT_EQ(s.AttrAt(4, 18), 24);
  EXPECT_EQ(s.AttrAt(4, 65), 24);
}

TEST(RenderTest, PageAtTheLastOffsetShowsZeros) {
  Session s;
  s.Fixture("f", PatternBytes(600));
  s.Start("f");
  s.console.Type({"z", "z"});
  MainLoopPass(s.ed);  // leaves the file's first page in PageBuffer
  s.ed.view.PagePosition = UINT64_MAX;
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.PageBuffer, std::string(kPageSize, '\0'));
  EXPECT_EQ(s.Text(4, 15, 6), "00 00 ");
  EXPECT_EQ(s.AttrAt(4, 15), 24);
}

TEST(RenderTest, CharacterColumnAndDigits) {
  Session s;
  std::string bytes = {7, 8, 9, 10, 13, 0, 11, 12, 27, '\xff', 'A', 'z'};
  s.Fixture("f", bytes);
  s.Run("f");
  const std::string chars = s.Text(4, 64, 12);
  EXPECT_EQ(chars, std::string({' ', ' ', ' ', ' ', ' ', 0, 11, 12, 27, '\xff', 'A', 'z'}));
  EXPECT_EQ(s.Text(4, 15, 36), "07 08 09 0A 0D 00 0B 0C 1B FF 41 7A ");
  EXPECT_EQ(s.Text(4, 1, 14), " 00000000000  ");
}

TEST(RenderTest, AddressColumnInBothModes) {
  Session s;
  s.Fixture("f", PatternBytes(2000));
  s.console.on_wait = [&](int n) {
    const char* want = n == 0 ? "00000000010" : "00000000016";
    EXPECT_EQ(s.Text(5, 2, 11), want);
  };
  s.console.Type("q");
  s.Run("f");
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);
}

TEST(RenderTest, AddressOfMoreThan11DigitsShowsItsLastDigits) {
  Session s;
  s.Fixture("f", "x");
  s.console.Type({"i", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", keys::Enter});
  s.Run("f");
  EXPECT_EQ(s.Text(4, 2, 11), "23456789ABC");
  EXPECT_EQ(s.AttrAt(4, 15), 24);
}

struct MoveCase {
  uint64_t file_length;
  uint64_t from;
  std::string key;
  uint64_t to;
};

class MovementTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovementTest, MovesThePage) {
  const MoveCase& c = GetParam();
  Session s;
  s.Fixture("f", PatternBytes(c.file_length));
  s.Start("f");
  s.ed.view.PagePosition = c.from;
  s.ed.edit.EditExtent = 77;
  s.console.Type(c.key);
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.PagePosition, c.to);
  EXPECT_EQ(s.ed.edit.EditExtent, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MovementTest,
    ::testing::Values(MoveCase{5000, 300, keys::PgUp, 0}, MoveCase{5000, 1000, keys::PgUp, 488},
                      MoveCase{5000, 100, keys::PgDn, 612}, MoveCase{5000, 10, keys::Up, 0},
                      MoveCase{5000, 40, keys::Up, 24}, MoveCase{5000, 40, keys::Down, 56},
                      MoveCase{5000, 0, keys::Left, 0}, MoveCase{5000, 7, keys::Left, 6},
                      MoveCase{5000, 7, keys::Right, 8}, MoveCase{5000, 4000, keys::Home, 0},
                      MoveCase{1000, 0, keys::End, 488}, MoveCase{512, 100, keys::End, 0},
                      MoveCase{100, 50, keys::End, 0},
                      MoveCase{100, UINT64_MAX - 100, keys::PgDn, 411},  // unsigned sums wrap
                      MoveCase{100, 9000, keys::PgDn, 9512}));

struct AddressCase {
  bool hex_mode;
  std::string typed;
  uint64_t to;
};

class AddressEntryTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressEntryTest, GoesToTheTypedAddress) {
  const AddressCase& c = GetParam();
  Session s;
  s.Fixture("f", PatternBytes(3000));
  s.Start("f");
  s.ed.view.PagePosition = 1234;
  s.ed.edit.EditExtent = 5;
  s.ed.view.HexAddressMode = c.hex_mode ? 1 : 0;
  s.console.Type("i");
  for (char ch : c.typed) s.console.Type(std::string(1, ch));
  s.console.Type(keys::Enter);
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.PagePosition, c.to) << c.typed;
  EXPECT_EQ(s.ed.edit.EditExtent, 5);  // the address entry keeps it
  EXPECT_EQ(s.Text(40, 40, 41), std::string(41, ' '));
}

constexpr uint64_t kFarBeyond = 1ull << 63;

INSTANTIATE_TEST_SUITE_P(
    Entries, AddressEntryTest,
    ::testing::Values(AddressCase{true, "1F0", 496}, AddressCase{false, "496", 496},
                      AddressCase{false, "1F0", 1}, AddressCase{true, "", 0},
                      AddressCase{false, "", 0}, AddressCase{true, " 1F0", 0},
                      AddressCase{true, "&h10", 0}, AddressCase{false, "&h10", 16},
                      AddressCase{false, "100.5", 100}, AddressCase{false, "101.5", 102},
                      AddressCase{false, "1d3", 1000}, AddressCase{false, "-5", kFarBeyond},
                      AddressCase{true, "FFFFFFFFFFFFFFFF", kFarBeyond},
                      AddressCase{true, "7FFFFFFFFFFFFE00",
                                  kFarBeyond},  // rounds up to 2^63 as a double
                      AddressCase{false, "1e30", kFarBeyond}));

TEST(MainLoopTest, StatusAreaIsBlankedAfterEveryKey) {
  Session s;
  s.Fixture("f", PatternBytes(10));
  s.Start("f");
  s.screen.PlaceCursor(39, 26);
  s.screen.PrintText("message on row 39");
  s.screen.PlaceCursor(41, 70);
  s.screen.PrintText("xxxxxxxxxxx");
  s.console.Type("z");  // a key without a command
  MainLoopPass(s.ed);
  for (int row = 39; row <= 41; ++row) EXPECT_EQ(s.Text(row, 26, 55), std::string(55, ' ')) << row;
  EXPECT_EQ(s.Text(39, 3, 9), " 10 bytes");
}

TEST(MainLoopTest, StoreAndRecallPage) {
  Session s;
  std::string data = PatternBytes(2048);
  s.Fixture("f", data);
  s.Start("f");
  s.console.Type(keys::F10);  // nothing stored yet: nothing changes
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.ReloadSkip, 0);
  EXPECT_EQ(s.ed.view.PageBuffer, data.substr(0, 512));

  s.console.Type({keys::F9, keys::PgDn, keys::F10});
  MainLoopPass(s.ed);
  MainLoopPass(s.ed);
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.PagePosition, 512u);
  EXPECT_EQ(s.ed.view.ReloadSkip, 1);
  s.console.Type("z");
  MainLoopPass(s.ed);  // shows the stored bytes at the new position
  EXPECT_EQ(s.Text(4, 15, 2), HexByte(static_cast<uint8_t>(data[0])));
  EXPECT_EQ(s.ed.view.ReloadSkip, 0);
  s.console.Type({keys::Right, "z"});
  MainLoopPass(s.ed);
  MainLoopPass(s.ed);  // reads the file again: the file's own bytes at 513
  EXPECT_EQ(s.ed.view.PageBuffer, data.substr(513, 512));
  EXPECT_EQ(s.FileBytes("f"), data);
}

TEST(MainLoopTest, KeysAreComparedAsTheTableSays) {
  Session s;
  s.Fixture("f", PatternBytes(5000));
  s.Start("f");
  s.ed.view.PagePosition = 100;
  s.console.Type({keys::Up, "Q", "q"});
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.PagePosition, 84u);  // the Up arrow, not the search key "H"
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);
  MainLoopPass(s.ed);
  EXPECT_EQ(s.ed.view.HexAddressMode, 1);
}

TEST(MainLoopTest, EscapeEndsWithTheExitSteps) {
  Session s;
  s.Fixture("f", PatternBytes(10));
  s.console.Type({keys::PgDn, keys::Escape, "q"});
  EXPECT_EQ(s.Run("f"), 0);
  EXPECT_EQ(s.console.KeysLeft(), 1u);  // nothing after Escape is read
  EXPECT_FALSE(s.files.IsOpen(1));
  EXPECT_TRUE(s.screen.CursorVisible());
  EXPECT_EQ(s.screen.CurrentAttr(), Attr(kLightGrey, kBlack));
  EXPECT_EQ(s.Text(1, 1, 4), " he ");  // the screen is not cleared
}

TEST(MainLoopTest, EndOfInputEndsCleanly) {
  Session s;
  s.Fixture("f", "abc");
  s.console.Type(keys::Down);
  EXPECT_EQ(s.Run("f"), 0);
  EXPECT_FALSE(s.files.IsOpen(1));
  EXPECT_EQ(s.FileBytes("f"), "abc");
}

}  // namespace
}  // namespace he
