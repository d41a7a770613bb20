// F2 on the real grid and real files: when a write is allowed, the Shift-J and
// Shift-A confirmation, how many bytes go to disk, the truncation mark, the
// red page, and failures that must leave the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "files/file_layer.h"
#include "screen/keys.h"
#include "support/key_letters.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"

namespace he::test {
namespace {

void TypeAll(Session& s, const KeyList& keys) {
  for (const auto& k : keys) s.console.Type(k);
}

void Confirm(Session& s) {
  s.console.TypeShifted("J");
  s.console.TypeShifted("A");
}

// A whole session: the keys to reach the page, e with the edit keys, F2 and
// the confirmation.
void EditAndWrite(Session& s, const KeyList& to_page, const KeyList& edit) {
  TypeAll(s, to_page + KeyList{"e"} + edit + KeyList{keys::F2});
  Confirm(s);
  s.Run("f.bin");
}

struct WriteCase {
  const char* name;
  std::string old;
  KeyList to_page;
  KeyList edit;
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteBackCases : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBackCases, LeaveTheFileAsExpected) {
  Session s;
  s.Fixture("f.bin", GetParam().old);
  EditAndWrite(s, GetParam().to_page, GetParam().edit);
  EXPECT_EQ(s.FileBytes("f.bin"), GetParam().expected);
  EXPECT_EQ(s.ed.mark.TruncateOffset, kNoTruncation);
  EXPECT_EQ(s.ed.edit.EditSessionFlag, 0);
  EXPECT_EQ(s.console.KeysLeft(), 0u);
}

std::string With(std::string bytes, size_t at, const std::string& put) {
  return bytes.replace(at, put.size(), put);
}

const std::string k100 = PatternBytes(100);
const std::string k1000 = PatternBytes(1000);
const std::string k5000 = PatternBytes(5000);
const std::string k1030 = PatternBytes(1030);
const KeyList kToPage1024 = {keys::PgDn, keys::PgDn};
const KeyList kToOffset100 = Repeat(D, 6) + Repeat(R, 8);  // row 10, byte 4

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteBackCases,
    ::testing::Values(
        WriteCase{
            "PageInsideTheFileWritesItWhole", k1000, {}, {"f", "f", Ent}, With(k1000, 0, "\xFF")},
        WriteCase{"TypingPastTheEndGrowsTheFile",
                  k100,
                  {},
                  kToOffset100 + KeyList{"4", "1", "4", "2", "4", "3", Ent},
                  k100 + "ABC"},
        WriteCase{"CursorBackInsideKeepsTheLength",
                  k100,
                  {},
                  KeyList{"F", "F"} + Repeat(R, 196) + Repeat(L, 196) + KeyList{Ent},
                  With(k100, 0, "\xFF")},
        WriteCase{"EmptyFileGetsTheTypedBytes", "", {}, {"4", "1", "4", "2", Ent}, "AB"},
        WriteCase{"ThePassedLastByteCounts",
                  k100,
                  {},
                  {T, L, "Q", Ent},
                  k100 + std::string(411, '\0') + "Q"},
        WriteCase{"PageBeyondTheEndTypedThroughWrites512",
                  k100,
                  {keys::PgDn},
                  KeyList{T} + Repeat("Z", 512) + KeyList{Ent},
                  k100 + std::string(412, '\0') + std::string(512, 'Z')},
        WriteCase{"PageBeyondTheEndPartlyTyped",
                  k100,
                  {keys::PgDn},
                  {T, "Z", Ent},
                  k100 + std::string(412, '\0') + "Z"},
        WriteCase{"MarkCutsTheFile", k5000, kToPage1024,
                  KeyList{"F", "F"} + Repeat(R, 20) + KeyList{BS, Ent}, k5000.substr(0, 1034)},
        WriteCase{"MarkBeyondTheEndGrowsWithZeros", k1030, kToPage1024,
                  Repeat(R, 22) + KeyList{BS, Ent}, k1030 + std::string(4, '\0')},
        WriteCase{"MarkSurvivesEscape", k5000, kToPage1024, Repeat(R, 22) + KeyList{BS, Esc},
                  k5000.substr(0, 1034)},
        WriteCase{"MarkAtOffset0OfPage0EmptiesTheFile", k1000, {}, {T, R, BS, Ent}, ""}),
    test::ByCaseName());

TEST(WriteBackTest, APageFetchedBackWithF10IsWrittenWithoutEditing) {
  Session s;
  s.Fixture("f.bin", k1000);
  TypeAll(s, {keys::F9, keys::PgDn, keys::F10, keys::F2});
  Confirm(s);
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k1000.substr(0, 512) + k1000.substr(0, 488));
}

TEST(WriteBackTest, TheSizeDisplayShowsTheNewLength) {
  Session s;
  s.Fixture("f.bin", k100);
  EditAndWrite(s, {}, kToOffset100 + KeyList{"4", "1", "4", "2", "4", "3", Ent});
  EXPECT_EQ(s.Text(39, 1, 25), "   103 bytes             ");
  EXPECT_EQ(s.Text(41, 1, 25), "   67 hex.               ");
}

TEST(WriteBackTest, APageBeyondTheEndIsNotWrittenWithoutEditMode) {
  Session s;
  s.Fixture("f.bin", k100);
  TypeAll(s, {keys::PgDn, keys::F2, "q"});
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k100);
  EXPECT_EQ(s.ed.edit.EditSessionFlag, 0);
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);  // "q" reached the main loop: no box took it
}

TEST(WriteBackTest, ShiftJThenEscapeWritesNothingAndTheProgramGoesOn) {
  Session s;
  s.Fixture("f.bin", k1000);
  TypeAll(s, {"e", "0", "0", Ent, keys::F2});
  s.console.TypeShifted("J");
  TypeAll(s, {Esc, "q"});
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);
  EXPECT_EQ(s.console.KeysLeft(), 0u);
}

// WriteBack called on its own over a drawn page, so that the screen it leaves
// can be looked at before the main loop draws over it.
class WriteBackScreen : public ::testing::Test {
 protected:
  void ShowPage(const std::string& bytes, uint64_t page = 0) { s.ShowPage("f.bin", bytes, page); }
  Session s;
};

TEST_F(WriteBackScreen, TheBoxAsksForBothKeysAndMarksTheFirst) {
  ShowPage(k1000);
  const std::string shadowed_row = s.Text(22, 27, 30);
  s.console.TypeShifted("J");
  s.console.Type(Esc);
  WriteBack(s.ed);
  const std::vector<std::string> box = {
      "                              ", "  De zichtbare pagina ! naar  ",
      "  file terugschrijven op het  ", "  nu zichtbare file-adres.    ",
      "  Zeker weten? Doe dan eerst  ", "  Shift-J en daarna Shift-A.  ",
      "                              "};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.Text(15 + i, 26, 30), box[i]) << "row " << 15 + i;
  EXPECT_EQ(s.AttrAt(16, 28), Attr(kWhite, kRed));
  EXPECT_EQ(s.AttrAt(20, 28), Attr(kYellow, kRed));
  EXPECT_EQ(s.AttrAt(20, 34), Attr(kYellow, kRed));
  EXPECT_EQ(s.AttrAt(20, 46), Attr(kWhite, kRed));
  // The shadow: row 22 from column 27 and column 56 from row 16, characters kept.
  EXPECT_EQ(s.AttrAt(22, 26), kAttrInFile);
  EXPECT_EQ(s.AttrAt(15, 56), kAttrInFile);
  for (int col = 27; col <= 56; ++col) EXPECT_EQ(s.AttrAt(22, col), Attr(kDarkGrey, kBlack)) << col;
  for (int row = 16; row <= 22; ++row) EXPECT_EQ(s.AttrAt(row, 56), Attr(kDarkGrey, kBlack)) << row;
  EXPECT_EQ(s.Text(22, 27, 30), shadowed_row);
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(s.ed.texts.KeyText, "");
  EXPECT_EQ(s.screen.CurrentAttr(), kAttrInFile);
}

struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
  bool shift_j_marked;
  bool written;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteBackKeys : public WriteBackScreen, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(WriteBackKeys, OnlyShiftedJThenShiftedAConfirm) {
  ShowPage(k1000);
  s.ed.view.PageBuffer[0] = 'X';
  for (const auto& k : GetParam().keys) s.console.Type(k.text, k.shift);
  WriteBack(s.ed);
  EXPECT_EQ(s.FileBytes("f.bin")[0] == 'X', GetParam().written);
  // A write covers the box with the red page.
  if (!GetParam().written) {
    EXPECT_EQ(s.AttrAt(20, 28) == Attr(kYellow, kRed), GetParam().shift_j_marked);
  }
  EXPECT_EQ(s.ed.texts.KeyText, "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WriteBackKeys,
    ::testing::Values(KeyCase{"Confirmed", {{"J", true}, {"A", true}}, true, true},
                      KeyCase{"JWithoutShift", {{"J", false}}, false, false},
                      KeyCase{"LowerCaseJ", {{"j", true}}, false, false},
                      KeyCase{"AWithoutShift", {{"J", true}, {"A", false}}, true, false},
                      KeyCase{"LowerCaseA", {{"J", true}, {"a", true}}, true, false},
                      KeyCase{"AFirst", {{"A", true}, {"J", true}}, false, false}),
    test::ByCaseName());

TEST_F(WriteBackScreen, KeysTypedBeforeTheBoxDoNotConfirm) {
  ShowPage(k1000);
  s.ed.view.PageBuffer[0] = 'X';
  s.console.TypeAhead("J", true);
  s.console.TypeAhead("A", true);
  s.console.Type("x");
  WriteBack(s.ed);
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(s.console.KeysLeft(), 0u);
}

TEST_F(WriteBackScreen, AWrittenPageShowsOnRedForHalfASecond) {
  ShowPage(k1000, 900);  // the file ends inside the page
  Confirm(s);
  WriteBack(s.ed);
  EXPECT_EQ(s.AttrAt(4, 15), Attr(kLightGrey, kRed));
  EXPECT_EQ(s.AttrAt(10, 15), Attr(kLightGrey, kRed));  // offset 96, the last line in the file
  EXPECT_EQ(s.AttrAt(18, 40), Attr(kDarkGrey, kRed));   // the box is covered
  EXPECT_NE(s.Text(16, 26, 30), "  De zichtbare pagina ! naar  ");
  EXPECT_EQ(s.AttrAt(35, 61), Attr(kDarkGrey, kRed));
  EXPECT_DOUBLE_EQ(s.console.slept, 0.5);
  EXPECT_EQ(s.screen.CurrentAttr(), kAttrInFile);
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
}

struct AllowCase {
  const char* name;
  int edit_session_flag;
  int attr;  // of cell (4, 15)
  bool allowed;
};

void PrintTo(const AllowCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteBackAllowed : public WriteBackScreen, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(WriteBackAllowed, FollowsTheFirstDigitsColourAndTheEditFlag) {
  ShowPage(k1000);
  s.screen.SetColours(GetParam().attr % 16, GetParam().attr / 16);
  s.screen.PlaceCursor(4, 15);
  s.screen.PrintText("0");
  s.ed.edit.EditSessionFlag = GetParam().edit_session_flag;
  s.console.Type("x");  // taken by the box, if it comes
  WriteBack(s.ed);
  EXPECT_EQ(s.console.KeysLeft() == 0, GetParam().allowed);
  EXPECT_EQ(s.Text(16, 26, 30) == "  De zichtbare pagina ! naar  ", GetParam().allowed);
  EXPECT_EQ(s.ed.edit.EditSessionFlag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Allowed, WriteBackAllowed,
    ::testing::Values(AllowCase{"InFile", 0, kAttrInFile, true},
                      AllowCase{"InFileEdited", 1, kAttrInFile, true},
                      AllowCase{"BeyondEnd", 0, kAttrBeyondEnd, false},
                      AllowCase{"BeyondEndEdited", 1, kAttrBeyondEnd, true},
                      AllowCase{"OtherColour", 0, Attr(kLightGrey, kRed), false},
                      AllowCase{"OtherColourEdited", 1, Attr(kBlack, kLightGreen), false}),
    test::ByCaseName());

// ---- Failures --------------------------------------------------------------

std::string Padded(std::string text) {
  text.resize(kStatusWidth, ' ');
  return text;
}

// A refusal needs no confirmation: F2 says it at once, without the box, and
// a Shift-J typed as if it were asked for reaches the main loop, which does
// nothing with it (but blank the status area). What the status row said when
// the J was waited for, and at how many waits the box was on screen.
struct RefusalWatch {
  std::string status_at_j;
  int waits_with_box = 0;
};

void TypeShiftJAndWatch(Session& s, RefusalWatch& watch) {
  s.console.TypeShifted("J");
  s.console.on_wait = [&s, &watch](int) {
    if (s.Text(20, 26, 30).find("Shift-J en daarna Shift-A.") != std::string::npos)
      ++watch.waits_with_box;
    if (s.console.KeysLeft() == 1) watch.status_at_j = StatusRow(s);
  };
}

// F2 that cannot write: the file stays as it was, the status row says why,
// and no red page claims a write.
struct RefusedCase {
  const char* name;
  bool read_only_fixture;  // f.bin of mode 0444, run by a user who cannot write it
  const char* command_line;
  const char* status;
  bool before_box;  // known before any confirmation: said without the box
};

class WriteBackRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WriteBackRefused, LeavesTheFileAndSaysWhy) {
  const RefusedCase& c = GetParam();
  Session s;
  if (c.read_only_fixture) chmod(s.dir.Write("f.bin", k1000).c_str(), 0444);
  TypeAll(s, {"e", "F", "F", Ent, keys::F2});
  RefusalWatch watch;
  if (c.before_box) {
    TypeShiftJAndWatch(s, watch);
  } else {
    Confirm(s);
  }
  {
    std::optional<UnprivilegedWhileAlive> guard;
    if (c.read_only_fixture) guard.emplace(s.dir.path());
    s.Run(c.command_line);
  }
  if (c.read_only_fixture) {
    EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  }
  EXPECT_EQ(c.before_box ? watch.status_at_j : StatusRow(s), Padded(c.status));
  EXPECT_DOUBLE_EQ(s.console.slept, 0);  // no red page
  EXPECT_EQ(watch.waits_with_box, 0);
}

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, WriteBackRefused,
    ::testing::Values(RefusedCase{"ReadOnlyFile", true, "f.bin",
                                  "Niet geschreven: het bestand is alleen-lezen geopend", true},
                      RefusedCase{"NoFile", false, "", "Niet geschreven: geen bestand geopend",
                                  true},
                      RefusedCase{"FullDisk", false, "/dev/full",
                                  "Schrijven mislukt (schijf vol): niets veranderd", false}),
    test::ByCaseName());

// A truncation mark on a file that cannot be rebuilt: the refusal is shown
// instead of the cut, and the mark stays for another try.
struct UncutCase {
  const char* name;
  bool read_only;  // else no file is open at all
};

void PrintTo(const UncutCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteBackUncut : public ::testing::TestWithParam<UncutCase> {};

TEST_P(WriteBackUncut, IsReportedAndKeepsTheMark) {
  Session s;
  std::string command_line;
  if (GetParam().read_only) {
    command_line = "f.bin";
    chmod(s.dir.Write("f.bin", k1000).c_str(), 0444);
  }
  TypeAll(s, {"e", T, R, BS, Ent, keys::F2});
  RefusalWatch watch;
  TypeShiftJAndWatch(s, watch);
  {
    UnprivilegedWhileAlive guard(s.dir.path());
    s.Run(command_line);
  }
  if (GetParam().read_only) {
    EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  }
  EXPECT_FALSE(s.dir.Exists("HE.tmp"));
  EXPECT_EQ(s.ed.mark.TruncateOffset, 0);
  EXPECT_EQ(watch.status_at_j,
            Padded(GetParam().read_only ? "Bestand is alleen-lezen: niets veranderd"
                                        : "Geen bestand geopend: niets veranderd"));
  EXPECT_EQ(watch.waits_with_box, 0);
}

INSTANTIATE_TEST_SUITE_P(Uncut, WriteBackUncut,
                         ::testing::Values(UncutCase{"ReadOnlyFile", true},
                                           UncutCase{"NoFile", false}),
                         test::ByCaseName());

// A file size limit that lets a write get part of the way, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

TEST_F(WriteBackScreen, AWriteThatStopsHalfWayIsUndone) {
  ShowPage(k1000, 900);  // 100 file bytes on the page
  TypeAll(s, KeyList{"F", "F"} + Repeat(R, 198) + KeyList{"4", "1", "4", "2", "4", "3", Ent});
  EditPage(s.ed);
  RenderPage(s.ed);
  Confirm(s);
  {
    FileSizeLimit limit(1001);  // the first 101 of the 103 bytes get through
    WriteBack(s.ed);
  }
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(StatusRow(s), Padded("Schrijven mislukt (te groot): niets veranderd"));
  EXPECT_DOUBLE_EQ(s.console.slept, 0);
}

// A write that grew the file and then failed puts the old length back as well
// as the old bytes: the file is as it was, and the message says so.
TEST_F(WriteBackScreen, AWriteThatGrewTheFileAndThenFailedPutsTheLengthBack) {
  ShowPage(k1000, 900);  // 100 file bytes on the page, 3 more typed after them
  TypeAll(s, KeyList{"F", "F"} + Repeat(R, 198) + KeyList{"4", "1", "4", "2", "4", "3", Ent});
  EditPage(s.ed);
  RenderPage(s.ed);
  Confirm(s);
  LayerGuard guard;
  static int calls;
  calls = 0;
  ActiveFileLayer().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
    if (++calls == 1) return SystemFileLayer().pwrite(fd, data, size - 1, offset);  // past the end
    if (calls == 2) {
      errno = ENOSPC;
      return -1;
    }
    return SystemFileLayer().pwrite(fd, data, size, offset);
  };
  WriteBack(s.ed);
  EXPECT_GE(calls, 3);  // the failed write, then the old bytes put back
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(StatusRow(s), Padded("Schrijven mislukt (schijf vol): niets veranderd"));
}

// A mark left by an edit that ended with Escape, and F2 on another page: the
// cut is made where the mark was set, never at the same page offset of the
// page now shown.
TEST(WriteBackTruncation, CutsWhereTheMarkWasSetAfterMovingElsewhere) {
  Session s;
  s.Fixture("f.bin", k5000);
  TypeAll(s, kToPage1024 + KeyList{"e"} + Repeat(R, 22) + KeyList{BS, Esc, keys::PgUp, keys::F2});
  Confirm(s);
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k5000.substr(0, 1034));
  EXPECT_EQ(s.ed.mark.TruncateOffset, kNoTruncation);
}

// A mark set in one file never cuts another file opened since: F2 says so
// and changes nothing.
TEST(WriteBackTruncation, AMarkFromAnotherFileCutsNothing) {
  Session s;
  s.Fixture("f.bin", k5000);
  s.Fixture("b.bin", k5000);
  TypeAll(s, kToPage1024 + KeyList{"e"} + Repeat(R, 22) +
                 KeyList{BS, Esc, "o", "b", ".", "b", "i", "n", Ent, keys::F2});
  RefusalWatch watch;
  TypeShiftJAndWatch(s, watch);
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k5000);
  EXPECT_EQ(s.FileBytes("b.bin"), k5000);
  EXPECT_EQ(watch.status_at_j, Padded("Markering hoort bij een ander bestand: niets veranderd"));
  EXPECT_EQ(s.ed.mark.TruncateOffset, 10);
  EXPECT_EQ(watch.waits_with_box, 0);
}

TEST(WriteBackFailure, AFailedTruncationKeepsTheFileAndTheMark) {
  Session s;
  s.Fixture("f.bin", k5000);
  LayerGuard guard;
  ActiveFileLayer().rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  EditAndWrite(s, kToPage1024, Repeat(R, 22) + KeyList{BS, Ent});
  EXPECT_EQ(s.FileBytes("f.bin"), k5000);
  EXPECT_EQ(s.ed.mark.TruncateOffset, 10);
  EXPECT_NE(StatusRow(s), Padded(""));
  EXPECT_EQ(s.Text(39, 1, 15), "   5000 bytes  ");
}

// ---- Files changed by others ---------------------------------------------

// Another program at work on f.bin between the page read and F2.
void ReplaceByRename(const std::string&) {
  std::ofstream("f.new", std::ios::binary) << std::string(1000, 'N');
  ASSERT_EQ(std::rename("f.new", "f.bin"), 0);
}

void ReplaceBySameBytes(const std::string& old) {
  std::ofstream("f.new", std::ios::binary) << old;
  ASSERT_EQ(std::rename("f.new", "f.bin"), 0);
}

void Delete(const std::string&) {
  ASSERT_EQ(unlink("f.bin"), 0);
}

void AppendTailToName(const std::string&) {
  std::ofstream("f.bin", std::ios::binary | std::ios::app) << "tail";
}

void OverwriteInPlace(const std::string&) {
  const int fd = open("f.bin", O_WRONLY);
  ASSERT_EQ(pwrite(fd, "OUT", 3, 0), 3);
  close(fd);
}

void TouchOnly(const std::string&) {
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, "f.bin", times, 0), 0);
}

struct OutsideCase {
  const char* name;
  void (*change)(const std::string& old);
  const char* message;
  bool name_kept;
  std::string by_name;      // f.bin afterwards, when it is there
  std::string old_file;     // the file the editor had open, afterwards
  const char* first_shown;  // the page's first byte as drawn after the refusal
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kNameMovedText = "Naam wijst niet meer naar het bestand: niets geschreven";
constexpr const char* kChangedText = "Bestand intussen veranderd: niets geschreven";

class WriteBackOutside : public ::testing::TestWithParam<OutsideCase> {};

// The change comes while the confirmation box is up, the last moment before
// the write: e, FF, Enter, F2, Shift-J, then the change, then Shift-A.
TEST_P(WriteBackOutside, WritesNothingAndShowsTheFileAsItIsNow) {
  const OutsideCase& c = GetParam();
  Session s;
  s.Fixture("f.bin", k1000);
  const int held = open("f.bin", O_RDONLY);  // the editor's file, whatever its name does
  ASSERT_GE(held, 0);
  s.console.on_wait = [&](int delivered) {
    if (delivered == 6) c.change(k1000);
  };
  EditAndWrite(s, {}, {"F", "F", Ent});
  std::string old_file(2000, '\0');
  old_file.resize(static_cast<size_t>(pread(held, old_file.data(), old_file.size(), 0)));
  close(held);
  EXPECT_EQ(StatusRow(s), Padded(c.message));
  EXPECT_EQ(s.dir.Exists("f.bin"), c.name_kept);
  if (c.name_kept) {
    EXPECT_EQ(s.FileBytes("f.bin"), c.by_name);
  }
  EXPECT_EQ(old_file, c.old_file);
  EXPECT_DOUBLE_EQ(s.console.slept, 0);  // no red page
  EXPECT_EQ(s.Text(kPageFirstRow, kFirstHexCol, 2), c.first_shown);
  EXPECT_EQ(s.console.KeysLeft(), 0u);
}

const std::string kOut = "OUT" + k1000.substr(3);

INSTANTIATE_TEST_SUITE_P(
    Outside, WriteBackOutside,
    ::testing::Values(
        OutsideCase{"ReplacedByRename", ReplaceByRename, kNameMovedText, true,
                    std::string(1000, 'N'), k1000, "03"},
        OutsideCase{"ReplacedByACopyOfTheSameBytes", ReplaceBySameBytes, kNameMovedText, true,
                    k1000, k1000, "03"},
        OutsideCase{"Deleted", Delete, kNameMovedText, false, "", k1000, "03"},
        OutsideCase{"Appended", AppendTailToName, kChangedText, true, k1000 + "tail",
                    k1000 + "tail", "03"},
        OutsideCase{"OverwrittenInPlace", OverwriteInPlace, kChangedText, true, kOut, kOut, "4F"},
        OutsideCase{"OnlyTouched", TouchOnly, kChangedText, true, k1000, k1000, "03"}),
    test::ByCaseName());

// The same changes made before F2, while edit mode runs: F2 knows at once
// that nothing may be written, says so without the box and writes nothing.
TEST_P(WriteBackOutside, BeforeF2IsRefusedWithoutTheBox) {
  const OutsideCase& c = GetParam();
  Session s;
  s.Fixture("f.bin", k1000);
  TypeAll(s, {"e", "F", "F", Ent, keys::F2});
  RefusalWatch watch;
  TypeShiftJAndWatch(s, watch);
  const auto watch_box = s.console.on_wait;
  s.console.on_wait = [&](int delivered) {
    if (delivered == 3) c.change(k1000);  // before the Enter that ends edit mode
    watch_box(delivered);
  };
  s.Run("f.bin");
  EXPECT_EQ(watch.status_at_j, Padded(c.message));
  EXPECT_EQ(watch.waits_with_box, 0);
  if (c.name_kept) {
    EXPECT_EQ(s.FileBytes("f.bin"), c.by_name);
  }
  EXPECT_DOUBLE_EQ(s.console.slept, 0);  // no red page
}

// F2 without edit mode on the page where the file ends, after another
// program appended to the file: the page's zeros past the old end must not
// go over the new bytes. The page is then shown with them.
TEST(WriteBackOutsideTest, BytesAppendedSinceTheReadAreNotOverwrittenWithZeros) {
  Session s;
  s.Fixture("f.bin", k1000);
  s.console.on_wait = [&](int delivered) {
    if (delivered == 3) AppendTailToName(k1000);
  };
  TypeAll(s, {keys::PgDn, keys::F2});  // page 512: 488 file bytes
  Confirm(s);
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k1000 + "tail");
  EXPECT_EQ(StatusRow(s), Padded(kChangedText));
  const int at = 1000 - 512;
  EXPECT_EQ(s.Text(PageRow(at), HexCol(at), 11), "74 61 69 6C");  // "tail"
  EXPECT_EQ(s.AttrAt(PageRow(at), HexCol(at)), kAttrInFile);
}

// The editor's own write changes the file's time and length: the page read
// after it is the new starting point, and a second F2 goes through.
TEST(WriteBackOutsideTest, TheEditorsOwnWritesDoNotBlockTheNext) {
  Session s;
  s.Fixture("f.bin", k100);
  TypeAll(s, KeyList{"e"} + kToOffset100 + KeyList{"4", "1", Ent, keys::F2});
  Confirm(s);
  TypeAll(s, KeyList{"e"} + kToOffset100 + KeyList{R, R, "4", "2", Ent, keys::F2});
  Confirm(s);
  s.Run("f.bin");
  EXPECT_EQ(s.FileBytes("f.bin"), k100 + "AB");
  EXPECT_EQ(StatusRow(s), Padded(""));
}

// ---- Failed writes say what they did ----------------------------------------

// The file table's pwrite, scripted: the first call may put half its bytes;
// the calls that fail give `error`, the undo's calls too when it must fail.
struct ScriptedWrites {
  static inline int calls = 0;
  static inline int error = 0;
  static inline bool half_first = false;
  static inline bool undo_fails = false;

  static ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) {
    const int call = ++calls;
    if (call == 1 && half_first) return SystemFileLayer().pwrite(fd, data, size / 2, offset);
    if (call <= (half_first ? 2 : 1) || undo_fails) {
      errno = error;
      return -1;
    }
    return SystemFileLayer().pwrite(fd, data, size, offset);
  }
};

struct FailedWriteCase {
  const char* name;
  int error;
  bool half_first;
  bool undo_fails;
  const char* message;
  std::string file_after;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteBackFailedWrites : public WriteBackScreen,
                              public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(WriteBackFailedWrites, SayDeelsGeschrevenOnlyWhenBytesStayed) {
  const FailedWriteCase& c = GetParam();
  ShowPage(k1000);
  s.ed.view.PageBuffer.assign(kPageSize, 'X');
  LayerGuard guard;
  ScriptedWrites::calls = 0;
  ScriptedWrites::error = c.error;
  ScriptedWrites::half_first = c.half_first;
  ScriptedWrites::undo_fails = c.undo_fails;
  ActiveFileLayer().pwrite = ScriptedWrites::Pwrite;
  Confirm(s);
  WriteBack(s.ed);
  EXPECT_EQ(StatusRow(s), Padded(c.message));
  EXPECT_EQ(s.FileBytes("f.bin"), c.file_after);
  EXPECT_DOUBLE_EQ(s.console.slept, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failed, WriteBackFailedWrites,
    ::testing::Values(
        // Nothing got in, and an undo would fail as well: there is nothing to undo.
        FailedWriteCase{"FullDiskBeforeTheFirstByte", ENOSPC, false, true,
                        "Schrijven mislukt (schijf vol): niets veranderd", k1000},
        FailedWriteCase{"QuotaHalfWayIsUndone", EDQUOT, true, false,
                        "Schrijven mislukt (quotum vol): niets veranderd", k1000},
        FailedWriteCase{"HalfWayWithAFailingUndo", EIO, true, true,
                        "Schrijven mislukt (I/O-fout): deels geschreven",
                        std::string(256, 'X') + k1000.substr(256)}),
    test::ByCaseName());

// The write went in but the disk would not confirm it: said with the reason,
// and no red page claims it is saved.
struct FlushCase {
  int error;
  const char* message;
};

constexpr FlushCase kFlushCases[] = {
    {EIO, "Opslaan op schijf mislukt (I/O-fout)"},
    {ENOSPC, "Opslaan op schijf mislukt (schijf vol)"},
    {EDQUOT, "Opslaan op schijf mislukt (quotum vol)"},
};

TEST(WriteBackFlush, AFailedFlushIsSaidAndNoRedPageShown) {
  for (const FlushCase& c : kFlushCases) {
    Session s;
    s.ShowPage("f.bin", k1000);
    s.ed.view.PageBuffer.assign(kPageSize, 'X');
    LayerGuard guard;
    static int error;
    error = c.error;
    ActiveFileLayer().fdatasync = [](int) {
      errno = error;
      return -1;
    };
    Confirm(s);
    WriteBack(s.ed);
    EXPECT_EQ(StatusRow(s), Padded(c.message)) << c.error;
    EXPECT_DOUBLE_EQ(s.console.slept, 0) << c.error;
  }
}

// Whatever the system answers, the failure message is whole in the status
// area and names the outcome.
TEST(WriteBackMessages, EveryReasonFitsTheStatusArea) {
  for (int error = 1; error < 134; ++error) {
    if (error == EINTR) continue;  // tried again, never reported
    Session s;
    s.ShowPage("f.bin", k1000);
    LayerGuard guard;
    ScriptedWrites::calls = 0;
    ScriptedWrites::error = error;
    ScriptedWrites::half_first = false;
    ScriptedWrites::undo_fails = true;
    ActiveFileLayer().pwrite = ScriptedWrites::Pwrite;
    Confirm(s);
    WriteBack(s.ed);
    const std::string row = StatusRow(s);
    const std::string shown = row.substr(0, row.find_last_not_of(' ') + 1);
    EXPECT_TRUE(shown.starts_with("Schrijven mislukt (")) << error << ": " << shown;
    EXPECT_TRUE(shown.ends_with("): niets veranderd")) << error << ": " << shown;
  }
}

// A write that grew the file and then failed: the old bytes go back and the
// file is cut to its old length again, so nothing of the write stays.
TEST_F(WriteBackScreen, AWriteThatGrewTheFileThenFailedIsCutBack) {
  ShowPage(k1000, 900);  // 100 file bytes on the page; 103 are typed
  TypeAll(s, KeyList{"F", "F"} + Repeat(R, 198) + KeyList{"4", "1", "4", "2", "4", "3", Ent});
  EditPage(s.ed);
  RenderPage(s.ed);
  LayerGuard guard;
  static int calls;
  calls = 0;
  // The first write puts all but two bytes (the file grows to 1001), the
  // next one finds the disk full; the undo's writes go through.
  ActiveFileLayer().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
    ++calls;
    if (calls == 1) return SystemFileLayer().pwrite(fd, data, size - 2, offset);
    if (calls == 2) {
      errno = ENOSPC;
      return -1;
    }
    return SystemFileLayer().pwrite(fd, data, size, offset);
  };
  Confirm(s);
  WriteBack(s.ed);
  EXPECT_GE(calls, 3) << "the undo wrote the old bytes back";
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(StatusRow(s), Padded("Schrijven mislukt (schijf vol): niets veranderd"));
}

// The size limit is checked before the write: not one byte goes in.
TEST_F(WriteBackScreen, AWritePastTheSizeLimitIsNotStarted) {
  ShowPage(k1000, 900);
  TypeAll(s, KeyList{"F", "F"} + Repeat(R, 198) + KeyList{"4", "1", "4", "2", "4", "3", Ent});
  EditPage(s.ed);
  RenderPage(s.ed);
  LayerGuard guard;
  ScriptedWrites::calls = 0;
  ScriptedWrites::error = 0;
  ScriptedWrites::half_first = false;
  ScriptedWrites::undo_fails = false;
  ActiveFileLayer().pwrite = [](int fd, const void* data, size_t size, off_t offset) {
    ++ScriptedWrites::calls;
    return SystemFileLayer().pwrite(fd, data, size, offset);
  };
  Confirm(s);
  {
    FileSizeLimit limit(1001);
    WriteBack(s.ed);
  }
  EXPECT_EQ(ScriptedWrites::calls, 0);
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_EQ(StatusRow(s), Padded("Schrijven mislukt (te groot): niets veranderd"));
}

}  // namespace
}  // namespace he::test
