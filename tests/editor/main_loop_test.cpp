// Whole sessions through the real main loop: start-up, the frame, rendering,
// the page store and the exit (the view room's navigation and address entry
// are tests/view).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"

namespace he {
namespace {

using test::KeyList;
using test::operator+;
using test::PatternBytes;
using test::Repeat;
using test::Session;
using test::Show;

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

// While the editor runs; left empty, it goes again at the end.
TEST(StartUpTest, MissingFileIsCreatedEmpty) {
  Session s;
  bool seen = false;
  s.console.Type(keys::Escape);
  s.console.on_wait = [&](int) {
    seen = true;
    EXPECT_TRUE(s.dir.Exists("new.bin"));
    EXPECT_EQ(s.FileBytes("new.bin"), "");
    EXPECT_EQ(s.Text(4, 15, 2), "00");
  };
  s.Run("new.bin");
  EXPECT_TRUE(seen);
  EXPECT_FALSE(s.dir.Exists("new.bin"));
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
  MainLoopPass(s.ed, CommandKeys());  // leaves the file's first page in PageBuffer
  s.ed.view.PagePosition = UINT64_MAX;
  MainLoopPass(s.ed, CommandKeys());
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

TEST(MainLoopTest, StatusAreaIsBlankedAfterEveryKey) {
  Session s;
  s.Fixture("f", PatternBytes(10));
  s.Start("f");
  s.screen.PlaceCursor(39, 26);
  s.screen.PrintText("message on row 39");
  s.screen.PlaceCursor(41, 70);
  s.screen.PrintText("xxxxxxxxxxx");
  s.console.Type("z");  // a key without a command
  MainLoopPass(s.ed, CommandKeys());
  for (int row = 39; row <= 41; ++row) EXPECT_EQ(s.Text(row, 26, 55), std::string(55, ' ')) << row;
  EXPECT_EQ(s.Text(39, 3, 9), " 10 bytes");
}

TEST(MainLoopTest, StoreAndRecallPage) {
  Session s;
  std::string data = PatternBytes(2048);
  s.Fixture("f", data);
  s.Start("f");
  s.console.Type(keys::F10);  // nothing stored yet: nothing changes
  MainLoopPass(s.ed, CommandKeys());
  EXPECT_EQ(s.ed.view.ReloadSkip, 0);
  EXPECT_EQ(s.ed.view.PageBuffer, data.substr(0, 512));

  s.console.Type({keys::F9, keys::PgDn, keys::F10});
  MainLoopPass(s.ed, CommandKeys());
  MainLoopPass(s.ed, CommandKeys());
  MainLoopPass(s.ed, CommandKeys());
  EXPECT_EQ(s.ed.view.PagePosition, 512u);
  EXPECT_EQ(s.ed.view.ReloadSkip, 1);
  s.console.Type("z");
  MainLoopPass(s.ed, CommandKeys());  // shows the stored bytes at the new position
  EXPECT_EQ(s.Text(4, 15, 2), HexByte(static_cast<uint8_t>(data[0])));
  EXPECT_EQ(s.ed.view.ReloadSkip, 0);
  s.console.Type({keys::Right, "z"});
  MainLoopPass(s.ed, CommandKeys());
  MainLoopPass(s.ed, CommandKeys());  // reads the file again: the file's own bytes at 513
  EXPECT_EQ(s.ed.view.PageBuffer, data.substr(513, 512));
  EXPECT_EQ(s.FileBytes("f"), data);
}

TEST(MainLoopTest, KeysAreComparedAsTheTableSays) {
  Session s;
  s.Fixture("f", PatternBytes(5000));
  s.Start("f");
  s.ed.view.PagePosition = 100;
  s.console.Type({keys::Up, "Q", "q"});
  MainLoopPass(s.ed, CommandKeys());
  EXPECT_EQ(s.ed.view.PagePosition, 84u);  // the Up arrow, not the search key "H"
  MainLoopPass(s.ed, CommandKeys());
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);
  MainLoopPass(s.ed, CommandKeys());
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

// --- first use: open failures, read-only, long answers, empty counts, the
// cut notice, non-ASCII names and text ---

std::string Padded(std::string text) {
  text.resize(kStatusWidth, ' ');
  return text;
}

ino_t InodeOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

void TypeText(Session& s, const std::string& text) {
  for (char c : text) s.console.Type(std::string(1, c));
}

// A name that cannot be opened says why, in the words of o, and no file is open.
TEST(StartUpTest, AFailedOpenSaysWhy) {
  struct Case {
    const char* what;
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory", "adir", "is een map"},
      {"a missing directory", "nodir/f.bin", "ontbreekt"},
      {"a name too long", std::string(300, 'n'), "naam te lang"},
      {"an unreadable file", "secret.bin", "geen toegang"},
  };
  for (const Case& c : cases) {
    Session s;
    std::filesystem::create_directory(s.dir.path() + "/adir");
    chmod(s.dir.Write("secret.bin", "hidden").c_str(), 0);
    {
      test::UnprivilegedWhileAlive guard(s.dir.path());
      s.Run(c.name);
    }
    EXPECT_EQ(StatusRow(s),
              Padded(std::string("Openen mislukt (") + c.reason + "): geen bestand open"))
        << c.what;
    EXPECT_FALSE(s.files.IsOpen(kEditedFile)) << c.what;
    EXPECT_EQ(s.Text(39, 3, 8), " 0 bytes") << c.what;
    EXPECT_EQ(s.AttrAt(4, 15), kAttrBeyondEnd) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists("nodir"));
}

TEST(StartUpTest, NoNameOpensNothingAndSaysNothing) {
  Session s;
  s.Run("");
  EXPECT_EQ(StatusRow(s), Padded(""));
}

const std::string k5000 = PatternBytes(5000);
const std::string Ent = keys::Enter;
const std::string BS = keys::Backspace;
const std::string Esc = keys::Escape;
const std::string R = keys::Right;

void ConfirmShifted(Session& s) {
  s.console.TypeShifted("J");
  s.console.TypeShifted("A");
}

// Started read-only, every change is refused with the read-only messages and
// the file keeps its bytes and its inode; the name bar says it.
TEST(ReadOnlyTest, RefusesEveryChange) {
  struct Case {
    const char* what;
    KeyList keys;
    bool confirm;
    const char* message;
  };
  const char* kWriteRefused = "Niet geschreven: het bestand is alleen-lezen geopend";
  const char* kChangeRefused = "Bestand is alleen-lezen: niets veranderd";
  const Case cases[] = {
      {"F2 of an edited page", {"e", "4", "1", Ent, keys::F2}, true, kWriteRefused},
      {"F2 of a page fetched back",
       {keys::F9, keys::PgDn, keys::F10, keys::F2},
       true,
       kWriteRefused},
      {"v", {"v", "1", "0", Ent}, false, kChangeRefused},
      {"t", {"t", "1", "0", Ent}, false, kChangeRefused},
      {"v with an empty count", {"v", Ent}, false, kChangeRefused},
      {"a truncation mark", KeyList{"e"} + Repeat(R, 20) + KeyList{BS, Ent, keys::F2}, true,
       kChangeRefused},
  };
  for (const Case& c : cases) {
    Session s;
    const std::string path = s.dir.Write("f.bin", k5000);
    const ino_t inode = InodeOf(path);
    s.ed.ReadOnly = true;
    for (const auto& key : c.keys) s.console.Type(key);
    // F2 refuses before its box: a Shift-J typed as if asked reaches the
    // main loop and does nothing but blank the status area (a Shift-A there
    // would be a search), so the message is read as the J is waited for.
    if (c.confirm) s.console.TypeShifted("J");
    std::string status_at_j;
    s.console.on_wait = [&](int) {
      if (c.confirm && s.console.KeysLeft() == 1) status_at_j = StatusRow(s);
    };
    s.Run("f.bin");
    EXPECT_EQ(c.confirm ? status_at_j : StatusRow(s), Padded(c.message)) << c.what;
    EXPECT_EQ(s.FileBytes("f.bin"), k5000) << c.what;
    EXPECT_EQ(InodeOf(path), inode) << c.what;
    EXPECT_EQ(s.Text(2), Padded(" f.bin [alleen lezen]") + std::string(80 - kStatusWidth, ' '))
        << c.what;
    EXPECT_FALSE(s.dir.Exists("HE.tmp")) << c.what;
  }
}

TEST(ReadOnlyTest, NeverCreatesAFileAndOpensTheNextReadOnlyToo) {
  Session s;
  s.ed.ReadOnly = true;
  s.Fixture("other.bin", "abc");
  s.console.Type("o");
  TypeText(s, "other.bin");
  s.console.Type(Ent);
  s.console.Type({"e", "4", "1", Ent, keys::F2});
  s.console.TypeShifted("J");  // F2 refuses before its box: this does nothing
  std::string status_at_j;
  s.console.on_wait = [&s, &status_at_j](int delivered) {
    if (delivered == 0) {
      EXPECT_EQ(StatusRow(s), Padded("Openen mislukt (ontbreekt): geen bestand open"));
      EXPECT_FALSE(s.dir.Exists("missing.bin"));
    }
    if (s.console.KeysLeft() == 1) status_at_j = StatusRow(s);
  };
  s.Run("missing.bin");
  EXPECT_FALSE(s.dir.Exists("missing.bin"));
  EXPECT_EQ(s.files.Mode(kEditedFile), OpenMode::kClosed);  // closed by the exit steps
  EXPECT_EQ(s.FileBytes("other.bin"), "abc");
  EXPECT_EQ(status_at_j, Padded("Niet geschreven: het bestand is alleen-lezen geopend"));
}

// A long answer may run over the frame or scroll it away: once the command is
// back in the main loop, title, name bar, legends, blank rows and the size
// display are whole again, and the page is drawn afresh.
TEST(LongAnswerTest, TheFrameComesBack) {
  struct Case {
    const char* what;
    std::string key;
    std::string answer;
    bool same_page;  // the answer leaves the page and the file as they were
    int size_shown;
  };
  std::string hex_pairs;
  for (int i = 0; i < 129; ++i) hex_pairs += "41 ";
  const Case cases[] = {
      {"400 characters at A", "A", std::string(400, 'q'), true, 100},
      {"129 hex pairs at H", "H", hex_pairs, true, 100},
      {"126 characters at A", "A", std::string(126, 'q'), true, 100},
      {"a long address", "i", std::string(400, '1'), false, 100},
      {"30 characters at i", "i", std::string(30, '2'), false, 100},
      {"a long name at o", "o", std::string(400, 'n'), false, 0},
  };
  Session reference;
  reference.Fixture("data.bin", PatternBytes(100));
  reference.Run("data.bin");
  for (const Case& c : cases) {
    Session s;
    s.Fixture("data.bin", PatternBytes(100));
    s.console.Type(c.key);
    TypeText(s, c.answer);
    s.console.Type(Ent);
    s.console.Type("z");  // ends a hit display, if any, and is no command
    s.Run("data.bin");
    for (int row : {1, 3, 36, 37, 38, 42, 43}) {
      EXPECT_EQ(Show(s.Text(row)), Show(reference.Text(row))) << c.what << ", row " << row;
      for (int col = 1; col <= kScreenCols; ++col)
        EXPECT_EQ(s.AttrAt(row, col), reference.AttrAt(row, col))
            << c.what << " at " << row << "," << col;
    }
    // The size display is whole: what the file's size is, nothing of the answer.
    const std::string size = " " + std::to_string(c.size_shown) + " bytes";
    EXPECT_EQ(s.Text(39, 1, kStatusCol - 1), Padded("  " + size).substr(0, kStatusCol - 1))
        << c.what;
    EXPECT_EQ(s.Text(40, 1, kStatusCol - 1), std::string(kStatusCol - 1, ' ')) << c.what;
    const std::string hex_size = "   " + HexText(c.size_shown) + " hex.";
    EXPECT_EQ(s.Text(41, 1, kStatusCol - 1), Padded(hex_size).substr(0, kStatusCol - 1)) << c.what;
    if (!c.same_page) continue;
    EXPECT_EQ(s.Text(2), reference.Text(2)) << c.what;
    for (int row = kPageFirstRow; row <= kPageLastRow; ++row) {
      EXPECT_EQ(Show(s.Text(row)), Show(reference.Text(row))) << c.what << ", page row " << row;
      EXPECT_EQ(s.AttrAt(row, 80), reference.AttrAt(row, 80)) << c.what << ", page row " << row;
    }
    for (int row = kStatusFirstRow; row <= kStatusLastRow; ++row)
      EXPECT_EQ(s.Text(row, 1, kStatusCol - 1), reference.Text(row, 1, kStatusCol - 1))
          << c.what << ", size display row " << row;
  }
}

// A count that leaves the file as it is rebuilds nothing: same inode, the
// hard link still shares it, no temporary file.
TEST(EmptyCountTest, LeavesTheFileUntouched) {
  struct Case {
    const char* what;
    KeyList keys;
  };
  const Case cases[] = {
      {"v with an empty answer", {"v", Ent}},
      {"t with an empty answer", {"t", Ent}},
      {"v 0 on a later page", {keys::PgDn, "v", "0", Ent}},
      {"t 0 at the end of the file", {keys::End, keys::Down, keys::Down, "t", "0", Ent}},
  };
  for (const Case& c : cases) {
    Session s;
    const std::string path = s.dir.Write("f.bin", k5000);
    ASSERT_EQ(link(path.c_str(), (s.dir.path() + "/link.bin").c_str()), 0);
    const ino_t inode = InodeOf(path);
    for (const auto& key : c.keys) s.console.Type(key);
    s.Run("f.bin");
    EXPECT_EQ(InodeOf(path), inode) << c.what;
    EXPECT_EQ(InodeOf(s.dir.path() + "/link.bin"), inode) << c.what;
    EXPECT_EQ(s.FileBytes("f.bin"), k5000) << c.what;
    EXPECT_EQ(StatusRow(s), Padded("")) << c.what;
  }
}

TEST(EmptyCountTest, APageBeyondTheEndStillGrowsTheFile) {
  Session s;
  s.Fixture("f.bin", "abc");
  s.console.Type({"i", "1", "0", Ent, "t", "0", Ent});
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), std::string("abc") + std::string(13, '\0'));
}

// While F2's box waits, the status area says what the mark makes of the file;
// a refusal of the box takes the notice away again.
TEST(CutNoticeTest, TheBoxSaysTheFileWillBeCut) {
  for (const bool confirm : {true, false}) {
    Session s;
    s.Fixture("f.bin", k5000);
    const KeyList keys = KeyList{"e"} + Repeat(R, 20) + KeyList{BS, Esc, keys::PgDn, keys::F2};
    for (const auto& key : keys) s.console.Type(key);
    if (confirm) {
      ConfirmShifted(s);
    } else {
      s.console.Type(Esc);
    }
    std::string notice;
    s.console.on_wait = [&](int delivered) {
      if (delivered == static_cast<int>(keys.size())) notice = StatusRow(s);
    };
    s.Run("f.bin");
    EXPECT_EQ(notice, Padded("Bestand wordt ingekort tot 9 bytes")) << confirm;
    EXPECT_EQ(s.FileBytes("f.bin"), confirm ? k5000.substr(0, 9) : k5000) << confirm;
    EXPECT_EQ(StatusRow(s), Padded("")) << confirm;
  }
}

// In a UTF-8 terminal what the user types is what reaches the file system and
// the search: "café" is the UTF-8 bytes, the name bar shows its glyphs.
TEST(NonAsciiTest, NamesAndSearchTextAreTheTypedUtf8) {
  const std::string name = "caf\xc3\xa9.bin";
  const std::string content = "....caf\xc3\xa9....";
  Session s;
  s.Fixture(name, content);
  s.Fixture("start.bin", "x");
  s.console.Type("o");
  s.console.TypeTerminalBytes(name + "\r");
  s.console.Type("A");
  s.console.TypeTerminalBytes("caf\xc3\xa9\r");
  s.console.Type("z");
  uint64_t hit_page_position = 0;
  const int keys_before_hit = 1 + 8 + 1 + 1 + 4 + 1;  // o, the name, Enter, A, café, Enter
  s.console.on_wait = [&](int delivered) {
    if (delivered == keys_before_hit) hit_page_position = s.ed.view.PagePosition;
  };
  s.Run("start.bin");
  EXPECT_EQ(Show(s.ed.FileName), Show(name));
  EXPECT_EQ(s.FileBytes(name), content);
  EXPECT_FALSE(s.dir.Exists("caf\x82.bin"));
  EXPECT_EQ(Show(s.Text(2, 1, 10)), Show(" caf\x82.bin "));
  EXPECT_EQ(s.Text(39, 3, 9), " 13 bytes");
  EXPECT_EQ(hit_page_position, 5u);  // F3 would go on after the hit at 4
  EXPECT_EQ(Show(s.ed.search.LastSearchText), Show("caf\xc3\xa9"));
}

// The pattern's limit of 128 bytes takes whole typed characters only.
TEST(NonAsciiTest, ALongTextPatternLosesWholeCharacters) {
  Session s;
  s.Fixture("f.bin", "abc");
  std::string typed = "a";
  for (int i = 0; i < 64; ++i) typed += "\xc3\xa9";  // 129 bytes
  s.console.Type("A");
  s.console.TypeTerminalBytes(typed + "\r");
  s.Run("f.bin");
  EXPECT_EQ(s.ed.search.PatternLength, 127);
  EXPECT_EQ(Show(s.ed.texts.InputText), Show(typed.substr(0, 127)));
}

// Edit mode's character field keeps one byte per cell: a character with a
// code page 437 byte writes it, one without is refused with the bell.
TEST(NonAsciiTest, EditModeTakesOnlyCharactersWithAByte) {
  Session s;
  s.Fixture("f.bin", "abcd");
  s.console.Type({"e", keys::Tab});
  s.console.TypeTerminalBytes(
      "\xc3\xa9\xe2\x82\xac"
      "x\r");
  s.console.Type(keys::F2);
  ConfirmShifted(s);
  s.Run("f.bin");
  EXPECT_EQ(Show(s.FileBytes("f.bin")), Show("\x82xcd"));
  EXPECT_EQ(s.console.beeps, 1);
}

// --- Ctrl+Z ---

// Every cell, character and attribute, as the user sees the screen.
std::vector<std::pair<uint8_t, int>> Cells(const Session& s) {
  std::vector<std::pair<uint8_t, int>> cells;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      cells.emplace_back(s.CharAt(row, col), s.AttrAt(row, col));
  return cells;
}

// Ctrl+Z in the page view stops the program; after the continue the screen
// and the editor are as they were: a status message stays, and edits shown
// in place of the file stay shown and can still be written.
TEST(SuspendTest, CtrlZInThePageViewComesBackAsBefore) {
  struct Case {
    const char* what;
    bool read_only;
    KeyList before;    // the keys before Ctrl+Z
    KeyList after;     // the keys after it, then Escape
    std::string file;  // the file at the end
  };
  const std::string data = PatternBytes(600);
  const Case cases[] = {
      {"a page read from the file", false, {keys::PgDn}, {}, data},
      {"a message in the status area", true, {"v", Ent}, {}, data},
      {"edits shown instead of the file",
       false,
       {"e", keys::Tab, "X", Ent},
       {keys::F2, "J", "A"},
       "X" + data.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Fixture("f", data);
    s.ed.ReadOnly = c.read_only;
    for (const auto& key : c.before) s.console.Type(key);
    s.console.Type(keys::CtrlZ);
    for (const auto& key : c.after) s.console.TypeShifted(key);
    s.console.Type(Esc);
    const int at_ctrl_z = static_cast<int>(c.before.size());
    std::vector<std::pair<uint8_t, int>> before_suspend;
    std::string key_text;
    uint64_t position = 0;
    s.console.on_wait = [&](int delivered) {
      if (delivered == at_ctrl_z) {
        before_suspend = Cells(s);
        key_text = s.ed.texts.KeyText;
        position = s.ed.view.PagePosition;
      }
      if (delivered != at_ctrl_z + 1) return;
      EXPECT_EQ(s.console.suspends, 1);
      EXPECT_TRUE(Cells(s) == before_suspend) << "the screen changed";
      EXPECT_EQ(s.ed.texts.KeyText, key_text);
      EXPECT_EQ(s.ed.view.PagePosition, position);
    };
    EXPECT_EQ(s.Run("f"), 0);
    EXPECT_EQ(s.console.suspends, 1);
    EXPECT_EQ(s.FileBytes("f"), c.file);
  }
}

// Outside the page view Ctrl+Z keeps its meaning there: edit mode types the
// byte 26, the F2 box takes it as a key that is no confirmation, a prompt as
// a key that types nothing.
TEST(SuspendTest, CtrlZElsewhereIsNoSuspend) {
  struct Case {
    const char* what;
    KeyList keys;
    uint64_t position;  // the page position at the end
    std::string file;
  };
  const std::string data = PatternBytes(600);
  const Case cases[] = {
      {"edit mode's character field types byte 26",
       {"e", keys::Tab, keys::CtrlZ, Ent, keys::F2, "J", "A"},
       0,
       "\x1a" + data.substr(1)},
      {"edit mode's hex field ignores it", {"e", keys::CtrlZ, "4", "1", Ent}, 0, data},
      {"the F2 box takes it as any other key: no write",
       {"e", "4", "1", Ent, keys::F2, keys::CtrlZ, "J", "A"},
       0,
       data},
      {"the address prompt", {"i", keys::CtrlZ, "2", "0", "0", Ent}, 0x200, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Fixture("f", data);
    for (const auto& key : c.keys) s.console.Type(key, key == "J" || key == "A");
    s.console.Type(Esc);
    EXPECT_EQ(s.Run("f"), 0);
    EXPECT_EQ(s.console.suspends, 0);
    EXPECT_EQ(s.ed.view.PagePosition, c.position);
    EXPECT_EQ(s.FileBytes("f"), c.file);
  }
}

}  // namespace
}  // namespace he
