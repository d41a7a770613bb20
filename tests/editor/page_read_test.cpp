// Reading the shown page: a failed read is said in the status area and the
// page is never written back; odd files (a FIFO nobody writes to) open and
// show at once, from the command line and with o.
#include "editor/page_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "editor/commands.h"
#include "files/file_layer.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"
#include "support/within_time.h"

namespace he::test {
namespace {

const std::string k1000 = PatternBytes(1000);

std::string StatusRow(const Session& s) {
  return s.Text(kPromptRow, kStatusCol, kStatusWidth);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Every read of the file table fails with the given error while alive.
class FailingReads {
 public:
  explicit FailingReads(int error) {
    error_ = error;
    ActiveFileLayer().pread = [](int, void*, size_t, off_t) -> ssize_t {
      errno = error_;
      return -1;
    };
  }

 private:
  static inline int error_ = 0;
  LayerGuard guard_;
};

TEST(PageReadTest, AFailedReadIsSaidAfterThePageIsDrawn) {
  Session s;
  s.Fixture("f.bin", k1000);
  FailingReads failing(EIO);
  s.Run("f.bin");
  EXPECT_EQ(Trimmed(StatusRow(s)), "Pagina lezen mislukt (I/O-fout): nullen getoond");
  EXPECT_EQ(s.Text(kPageFirstRow, kFirstHexCol, 5), "00 00");
  EXPECT_EQ(s.ed.view.PageReadError, EIO);
}

// e, a typed byte, F2 and the confirmation: refused at once, without the box,
// the edited page and the message left on screen; Shift-J and Shift-A then
// reach the main loop and confirm nothing.
TEST(PageReadTest, F2OnAPageThatFailedToReadIsRefused) {
  Session s;
  s.Fixture("f.bin", k1000);
  FailingReads failing(EIO);
  std::string after_f2;
  std::string first_digits;
  s.console.on_wait = [&](int delivered) {
    if (delivered != 5) return;
    after_f2 = Trimmed(StatusRow(s));
    first_digits = s.Text(kPageFirstRow, kFirstHexCol, 2);
  };
  for (const auto& k : KeyList{"e", "4", "1", keys::Enter, keys::F2}) s.console.Type(k);
  s.console.TypeShifted("J");
  s.Run("f.bin");
  EXPECT_EQ(after_f2, "Niet geschreven: de pagina kon niet gelezen worden");
  EXPECT_EQ(first_digits, "41");  // the edit is still shown
  EXPECT_EQ(s.FileBytes("f.bin"), k1000);
  EXPECT_DOUBLE_EQ(s.console.slept, 0);  // no red page
}

TEST(PageReadTest, ThePageReadAgainIsWritableAgain) {
  Session s;
  s.Fixture("f.bin", k1000);
  {
    FailingReads failing(EIO);
    s.ShowPage("f.bin", k1000);
  }
  EXPECT_EQ(s.ed.view.PageReadError, EIO);
  ReadShownPage(s.ed, 0);
  EXPECT_EQ(s.ed.view.PageReadError, 0);
  s.ed.view.PageBuffer[0] = 'X';
  s.console.TypeShifted("J");
  s.console.TypeShifted("A");
  WriteBack(s.ed);
  EXPECT_EQ(s.FileBytes("f.bin"), "X" + k1000.substr(1));
}

// A page at or near the largest offset a file can have is simply past the
// end, also where offset + 512 passes 2^63: no read failure is said, the page
// shows zeros shaded as beyond the end, and its address is the one typed.
TEST(PageReadTest, APagePastTheEndIsNeverAReadFailure) {
  const std::string addresses[] = {"7FFFFFFFFFFFFE00", "7FFFFFFFFFFFFE01", "7FFFFFFFFFFFFF00",
                                   "7FFFFFFFFFFFFFFE", "7FFFFFFFFFFFFFFF", "8000000000000000",
                                   "FFFFFFFFFFFFFE00"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    Session s;
    s.Fixture("f.bin", k1000);
    s.console.Type("i");
    for (char ch : address) s.console.Type(std::string(1, ch));
    s.console.Type({keys::Enter, "z"});
    std::string status;
    s.console.on_wait = [&](int delivered) {
      if (delivered == static_cast<int>(address.size()) + 2) status = Trimmed(StatusRow(s));
    };
    s.Run("f.bin");
    EXPECT_EQ(status, "");
    EXPECT_EQ(s.ed.view.PageReadError, 0);
    EXPECT_EQ(s.Text(kPageFirstRow, kFirstHexCol, 5), "00 00");
    EXPECT_EQ(s.AttrAt(kPageFirstRow, kFirstHexCol), kAttrBeyondEnd);
    EXPECT_EQ(s.AttrAt(kPageLastRow, kFirstHexCol), kAttrBeyondEnd);
  }
}

// Whatever the system answers, the message is whole in the status area.
TEST(PageReadTest, EveryReasonFitsTheStatusArea) {
  for (int error = 1; error < 134; ++error) {
    if (error == EINTR) continue;  // tried again, never reported
    Session s;
    FailingReads failing(error);
    s.ShowPage("f.bin", k1000);
    ShowPageReadFailure(s.ed);
    const std::string shown = Trimmed(StatusRow(s));
    EXPECT_TRUE(shown.starts_with("Pagina lezen mislukt (")) << error << ": " << shown;
    EXPECT_TRUE(shown.ends_with("): nullen getoond")) << error << ": " << shown;
  }
}

// A FIFO the user may read but not write, with no writer: the editor opens it
// read-only at once, draws its frame and says the page cannot be read.
struct FifoCase {
  const char* name;
  std::string command_line;
  KeyList keys;
};

void PrintTo(const FifoCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadOnlyFifo : public ::testing::TestWithParam<FifoCase> {};

enum FifoOutcome { kShownAsExpected, kNotOpened, kNoFrame, kOtherMessage };

TEST_P(ReadOnlyFifo, OpensWithoutWaiting) {
  Session s;
  const std::string path = s.dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  for (const auto& k : GetParam().keys) s.console.Type(k);
  s.console.Type("z");  // does nothing: one more wait to look at the session in
  const int outcome = ExitCodeWithin(10, [&] {
    UnprivilegedWhileAlive guard(s.dir.path());
    OpenMode mode = OpenMode::kClosed;  // as the last wait for a key found it
    s.console.on_wait = [&](int) { mode = s.files.Mode(kEditedFile); };
    s.Run(GetParam().command_line);
    if (mode != OpenMode::kReadOnly || s.ed.FileName != "fifo") return kNotOpened;
    if (s.Text(kKeyBarTopRow, 1, 8) != "F1: Help") return kNoFrame;
    if (Trimmed(StatusRow(s)) != "Pagina lezen mislukt (is een pijp): nullen getoond")
      return kOtherMessage;
    return kShownAsExpected;
  });
  EXPECT_EQ(outcome, kShownAsExpected) << "an open that hangs ends as " << kKilledByAlarm;
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, ReadOnlyFifo,
    ::testing::Values(FifoCase{"OnTheCommandLine", "fifo", {}},
                      FifoCase{"WithO", "", {"o", "f", "i", "f", "o", keys::Enter}}),
    test::ByCaseName());

constexpr const char* kNoDataNow = "Pagina lezen mislukt (geen gegevens): nullen getoond";

// A device that reads like a file but waits for data, made of a FIFO whose
// writer stays idle: each read takes what the FIFO has, whatever the offset,
// and waits (or, without waiting, fails with EAGAIN) when it has nothing.
class DeviceWithoutData {
 public:
  explicit DeviceWithoutData(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    writer_ = open(path.c_str(), O_RDWR | O_NONBLOCK);  // an idle writer
    EXPECT_GE(writer_, 0);
    ActiveFileLayer().pread = [](int fd, void* data, size_t size, off_t) {
      return read(fd, data, size);
    };
  }
  ~DeviceWithoutData() { close(writer_); }

 private:
  LayerGuard guard_;
  int writer_ = -1;
};

// The page read says "no data now" at once instead of freezing the editor,
// shows zeros, and the keys go on working: PgDn reads again, Escape ends.
TEST(PageReadTest, ADeviceWithNoDataNowSaysSoWithoutWaiting) {
  enum { kSaidAndEnded = 0, kOtherMessages = 1, kNoZeros = 2, kKeysLeft = 3 };
  const int outcome = ExitCodeWithin(10, [&] {
    Session s;
    DeviceWithoutData device(s.dir.path() + "/device");
    std::vector<std::string> said;
    s.console.on_wait = [&](int) { said.push_back(Trimmed(StatusRow(s))); };
    s.console.Type({keys::PgDn, keys::Escape});
    s.Run("device");
    if (said.size() != 2 || said[0] != kNoDataNow || said[1] != kNoDataNow) return kOtherMessages;
    if (s.Text(kPageFirstRow, kFirstHexCol, 5) != "00 00") return kNoZeros;
    return s.console.KeysLeft() == 0 ? kSaidAndEnded : kKeysLeft;
  });
  EXPECT_EQ(outcome, kSaidAndEnded) << "a read that hangs ends as " << kKilledByAlarm;
}

// The kernel's log read as a file: once its buffered records are read, no
// page read waits for the next one. Where the log's records do not fit a page
// the reads fail otherwise; either way the editor keeps answering its keys.
TEST(PageReadTest, TheKernelLogNeverFreezesTheEditor) {
  constexpr const char* kDevice = "/dev/kmsg";
  if (access(kDevice, R_OK) != 0) GTEST_SKIP() << kDevice << " cannot be read here";
  constexpr int kPages = 20000;  // more than the kernel's log holds
  const int outcome = ExitCodeWithin(60, [&] {
    Session s;
    bool ending = false;
    int passes = 0;
    s.console.Type(keys::PgDn);
    s.console.on_wait = [&](int delivered) {
      passes = delivered;
      if (ending || s.console.KeysLeft() != 1) return;  // one more PgDn is the last key
      ending = Trimmed(StatusRow(s)) == kNoDataNow || delivered > kPages;
      s.console.Type(ending ? keys::Escape : keys::PgDn);
    };
    s.Run(kDevice);
    return ending && passes > 1 && s.console.KeysLeft() == 0 ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0) << "a read that hangs ends as " << kKilledByAlarm;
}

}  // namespace
}  // namespace he::test
