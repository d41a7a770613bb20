// Reading the shown page: a failed read is said in the status area and the
// page is never written back; odd files (a FIFO nobody writes to) open and
// show at once, from the command line and with o.
#include "editor/page_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "editor/commands.h"
#include "files/file_layer.h"
#include "screen/keys.h"
#include "support/child_process.h"
#include "support/key_list.h"
#include "support/pty.h"
#include "support/session.h"
#include "support/test_helpers.h"
#include "support/unprivileged.h"
#include "support/within_time.h"

namespace he::test {
namespace {

const std::string k1000 = PatternBytes(1000);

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
// read-only at once, draws its frame and says it has no data (not that it is
// a pipe: a pipe is read as what it brings).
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
    if (Trimmed(StatusRow(s)) != "Pagina lezen mislukt (geen gegevens): nullen getoond")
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

// --- streams: a FIFO, a terminal ---

// A FIFO with a writer that stays: what the writer put in is the FIFO's data.
class FifoWithWriter {
 public:
  explicit FifoWithWriter(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    writer_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer_, 0);
  }
  ~FifoWithWriter() { close(writer_); }
  FifoWithWriter(const FifoWithWriter&) = delete;
  FifoWithWriter& operator=(const FifoWithWriter&) = delete;
  void Put(const std::string& bytes) const {
    EXPECT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int writer_ = -1;
};

// What the page, the size display and the status row say at one wait.
struct StreamView {
  std::string first_hex;  // the first row's first 6 bytes in hex
  int first_attr = 0;     // of the first byte
  int after_attr = 0;     // of the byte after the data the test put in
  std::string size;
  std::string status;
};

StreamView ViewOf(const Session& s, int data_length) {
  const int after_row = kPageFirstRow + data_length / 16;
  const int after_col = kFirstHexCol + 3 * (data_length % 16);
  return {s.Text(kPageFirstRow, kFirstHexCol, 17), s.AttrAt(kPageFirstRow, kFirstHexCol),
          s.AttrAt(after_row, after_col), Trimmed(s.Text(kSizeDecimalRow, kSizeDecimalCol + 1, 12)),
          Trimmed(StatusRow(s))};
}

// A FIFO shows the bytes that are there, as a file that ends after them, and
// says nothing is wrong; one without data says so ("geen gegevens").
TEST(StreamPageTest, AFifoShowsTheBytesThatAreThere) {
  struct Case {
    const char* what;
    std::string data;
    StreamView expected;
  };
  const Case cases[] = {
      {"five bytes", "hello", {"68 65 6C 6C 6F 00", kAttrInFile, kAttrBeyondEnd, "5 bytes", ""}},
      {"no data", "", {"00 00 00 00 00 00", kAttrBeyondEnd, kAttrBeyondEnd, "0 bytes", kNoDataNow}},
      // Only what the page shows is taken from the FIFO: the size counts it.
      {"more than a page",
       std::string(600, 'x'),
       {"78 78 78 78 78 78", kAttrInFile, kAttrInFile, "512 bytes", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    FifoWithWriter fifo(s.dir.path() + "/fifo");
    fifo.Put(c.data);
    std::optional<StreamView> seen;
    s.console.on_wait = [&](int) {
      seen = ViewOf(s, static_cast<int>(std::min<size_t>(c.data.size(), 511)));
    };
    s.console.Type("z");
    s.Run("fifo");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first_hex, c.expected.first_hex);
    EXPECT_EQ(seen->first_attr, c.expected.first_attr);
    EXPECT_EQ(seen->after_attr, c.expected.after_attr);
    EXPECT_EQ(seen->size, c.expected.size);
    EXPECT_EQ(seen->status, c.expected.status);
  }
}

// Bytes that come while the editor waits for a key are shown as they come:
// the page, the size, and the message of no data gone. An empty script entry
// is a wait in which no key came.
TEST(StreamPageTest, BytesThatComeWhileTheKeyboardIsWatchedAreShown) {
  Session s;
  FifoWithWriter fifo(s.dir.path() + "/fifo");
  std::vector<StreamView> seen;
  s.console.on_wait = [&](int delivered) {
    seen.push_back(ViewOf(s, 3));
    if (delivered == 0) fifo.Put("abc");
  };
  s.console.Type({"", "z"});
  s.Run("fifo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, kNoDataNow);
  EXPECT_EQ(seen[1].first_hex, "61 62 63 00 00 00");
  EXPECT_EQ(seen[1].first_attr, kAttrInFile);
  EXPECT_EQ(seen[1].after_attr, kAttrBeyondEnd);
  EXPECT_EQ(seen[1].size, "3 bytes");
  EXPECT_EQ(seen[1].status, "");
}

// A byte read from a FIFO is gone from it: the editor keeps what it read, so
// going back shows the same bytes; a page past them has no data yet.
TEST(StreamPageTest, BytesReadStayWhenThePageMoves) {
  Session s;
  FifoWithWriter fifo(s.dir.path() + "/fifo");
  fifo.Put(std::string(512, 'a') + std::string(88, 'b'));
  std::vector<std::string> first_bytes, status;
  s.console.on_wait = [&](int) {
    first_bytes.push_back(s.Text(kPageFirstRow, kFirstHexCol, 2));
    status.push_back(Trimmed(StatusRow(s)));
  };
  s.console.Type({keys::PgDn, keys::PgDn, keys::Home, "z"});
  s.Run("fifo");
  ASSERT_EQ(first_bytes.size(), 4u);
  EXPECT_EQ(first_bytes[0], "61");
  EXPECT_EQ(first_bytes[1], "62");
  EXPECT_EQ(status[1], "");
  EXPECT_EQ(status[2], kNoDataNow);  // offset 1024: past the 600 bytes
  EXPECT_EQ(first_bytes[3], "61");
  EXPECT_EQ(status[3], "");
}

// A terminal given as the file: a line typed there is its data.
TEST(StreamPageTest, ATerminalShowsTheLineTypedThere) {
  Pty pty;
  char name[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(pty.slave());
  ASSERT_GT(readlink(link.c_str(), name, sizeof name - 1), 0);
  Session s;
  pty.Type("hi\n");
  pollfd line_there{pty.slave(), POLLIN, 0};
  ASSERT_EQ(poll(&line_there, 1, 5000), 1) << "the typed line never reached the terminal";
  StreamView seen;
  s.console.on_wait = [&](int) { seen = ViewOf(s, 3); };
  s.console.Type("z");
  s.Run(name);
  EXPECT_EQ(seen.first_hex, "68 69 0A 00 00 00");
  EXPECT_EQ(seen.size, "3 bytes");
  EXPECT_EQ(seen.status, "");
}

// The editor's own terminal given as the file (by its name or as /dev/tty):
// its bytes are the user's keys, so no page read takes them; the page says
// the terminal is in use, and what was typed is still there for the keys.
TEST(StreamPageTest, TheEditorsOwnTerminalIsNeverReadAsThePage) {
  Pty pty;
  char name[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(pty.slave());
  ASSERT_GT(readlink(link.c_str(), name, sizeof name - 1), 0);
  for (const std::string& path : {std::string(name), std::string("/dev/tty")}) {
    SCOPED_TRACE(path);
    pty.Type("keys\n");  // each child reads it at its end
    pollfd line_there{pty.slave(), POLLIN, 0};
    ASSERT_EQ(poll(&line_there, 1, 5000), 1) << "the typed line never reached the terminal";
    ChildProcess child([&](int report) {
      // The terminal becomes the child's own: its controlling terminal and input.
      if (setsid() < 0 || ioctl(pty.slave(), TIOCSCTTY, 0) != 0 ||
          dup2(pty.slave(), STDIN_FILENO) < 0)
        return 2;
      std::string said;
      {
        Session s;
        s.console.on_wait = [&](int) { said = Trimmed(StatusRow(s)); };
        s.console.Type("z");
        s.Run(path);
      }
      char typed[16] = {};
      pollfd in{STDIN_FILENO, POLLIN, 0};  // a line taken by the page never comes
      const ssize_t got = poll(&in, 1, 2000) == 1 ? read(STDIN_FILENO, typed, sizeof typed) : 0;
      said += "|" + std::string(typed, static_cast<size_t>(std::max<ssize_t>(got, 0)));
      return write(report, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3;
    });
    EXPECT_EQ(child.Report(), "Pagina lezen mislukt (in gebruik): nullen getoond|keys\n");
    EXPECT_EQ(ExitCode(child.Wait()), 0);
  }
}

// The kernel's log read as a file: once its buffered records are read, no
// page read waits for the next one. Where the log's records do not fit a page
// the reads fail otherwise; either way the editor keeps answering its keys.
TEST(PageReadTest, TheKernelLogNeverFreezesTheEditor) {
  constexpr const char* kDevice = "/dev/kmsg";
  // Its mode bits say little: with kernel.dmesg_restrict=1 only the open
  // itself refuses a user.
  const int probe = open(kDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0)
    GTEST_SKIP() << kDevice << " cannot be opened here (" << std::strerror(errno) << ")";
  close(probe);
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
