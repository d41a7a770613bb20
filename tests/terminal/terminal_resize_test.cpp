// Resizing the window to the 80 x 43 the program needs, against played
// terminals that follow, only claim, refuse or answer late, and the size put
// back on every way out, through signals too (so the ThreadSanitizer build
// leaves this file out, as it does terminal_restore_test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty.h"
#include "support/terminal_model.h"
#include "support/terminal_rig.h"
#include "terminal/sequences.h"
#include "terminal/signals.h"
#include "terminal/terminal_console.h"

namespace he {
namespace {

using test::ChildProcess;
using test::ExpectShows;
using test::kRestored;
using test::OptionsFor;
using test::Pty;
using test::RandomGrid;
using test::UniformGrid;
using test::View;
using test::Vt;

// --- resizing the window ---

// How a played terminal answers a request to resize its window.
enum class ResizeAnswer {
  kFollows,       // the window changes, and its report with it
  kReportsOnly,   // the report changes to what was asked, the window stays (konsole)
  kReportsFirst,  // as kReportsOnly for the first request, later ones are ignored
  kRefuses,       // nothing changes
};

// A terminal window: its real size, the report TIOCGWINSZ gives of it, and
// the answers to the text-area and device-attributes questions.
class PlayedWindow {
 public:
  static constexpr int kCellWidth = 8, kCellHeight = 17;  // pixels

  PlayedWindow(Pty& pty, WindowCells start, ResizeAnswer answer, bool ioctl_pixels,
               bool answers_text_area)
      : pty_(pty),
        real_(start),
        answer_(answer),
        ioctl_pixels_(ioctl_pixels),
        answers_text_area_(answers_text_area) {
    Report(start);
    pty.Play([this](std::string_view out) { See(out); });
  }
  ~PlayedWindow() {
    pty_.Play(nullptr);
    for (std::thread& t : late_answers_) t.join();
  }
  // How long the window takes to follow a resize request.
  std::chrono::milliseconds answer_delay{0};

  WindowCells real() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return real_;
  }
  // The process told of a change, as the terminal's line discipline would.
  std::atomic<pid_t> process{getpid()};

 private:
  void Report(WindowCells cells) {
    pty_.Resize(cells.cols, cells.rows, ioctl_pixels_ ? real_.cols * kCellWidth : 0,
                ioctl_pixels_ ? real_.rows * kCellHeight : 0);
  }
  void See(std::string_view out) {
    unseen_ += out;
    for (size_t at; (at = unseen_.find('\x1b')) != std::string::npos;) {
      const size_t end = unseen_.find_first_of("tc", at);
      if (end == std::string::npos) break;
      Answer(unseen_.substr(at, end - at + 1));
      unseen_.erase(0, at + 1);
    }
    if (unseen_.find('\x1b') == std::string::npos) unseen_.clear();
  }
  void Answer(const std::string& seq) {
    int rows = 0, cols = 0;
    if (seq == "\x1b[14t" && answers_text_area_) {
      std::lock_guard<std::mutex> lock(mutex_);
      pty_.Type("\x1b[4;" + std::to_string(real_.rows * kCellHeight) + ";" +
                std::to_string(real_.cols * kCellWidth) + "t");
    } else if (seq == "\x1b[c") {
      pty_.Type("\x1b[?62c");
    } else if (std::sscanf(seq.c_str(), "\x1b[8;%d;%dt", &rows, &cols) == 2) {
      if (answer_delay.count() == 0) return Resize({cols, rows});
      late_answers_.emplace_back([this, cols, rows] {
        std::this_thread::sleep_for(answer_delay);
        Resize({cols, rows});
      });
    }
  }
  void Resize(WindowCells asked) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      if (answer_ == ResizeAnswer::kRefuses) return;
      if (answer_ == ResizeAnswer::kReportsFirst && requests_ > 1) return;
      if (answer_ == ResizeAnswer::kFollows) real_ = asked;
      Report(asked);
    }
    kill(process, SIGWINCH);
  }

  Pty& pty_;
  mutable std::mutex mutex_;
  WindowCells real_;
  ResizeAnswer answer_;
  bool ioctl_pixels_;
  bool answers_text_area_;
  int requests_ = 0;
  std::string unseen_;
  std::vector<std::thread> late_answers_;
};

TerminalOptions ResizingOptions(const Pty& pty) {
  TerminalOptions o = OptionsFor(pty);
  o.resize_wait_seconds = 1;  // the window's change ends the wait long before
  o.reply_wait_seconds = 5;   // and so does the answer to a question
  return o;
}

std::string ResizeTo(WindowCells size) {
  return "\x1b[8;" + std::to_string(size.rows) + ";" + std::to_string(size.cols) + "t";
}

constexpr WindowCells kSmallWindow{110, 28};

// A resize is believed only when the window really changed; one the terminal
// only claimed is taken back, the notice goes on the window as it is, and no
// row is drawn below it. Only a window the program really resized gets its
// old size back when the program ends.
TEST(TerminalResizeTest, AResizeCountsOnlyWhenTheWindowChanged) {
  struct Case {
    const char* name;
    ResizeAnswer answer;
    bool ioctl_pixels;
    bool answers_text_area;
    bool resized;  // the window grew: the frame shows, the exit puts the size back
  };
  const Case cases[] = {
      {"says yes, pixels stay", ResizeAnswer::kReportsOnly, true, false, false},
      {"says yes, pixels stay, the put back ignored", ResizeAnswer::kReportsFirst, true, false,
       false},
      {"says yes, no pixels reported, the text area stays", ResizeAnswer::kReportsOnly, false, true,
       false},
      {"refuses", ResizeAnswer::kRefuses, true, true, false},
      {"resizes, the pixels follow", ResizeAnswer::kFollows, true, false, true},
      {"resizes, the text area follows", ResizeAnswer::kFollows, false, true, true},
      {"resizes, tells no pixels at all", ResizeAnswer::kFollows, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, c.answer, c.ioctl_pixels, c.answers_text_area);
    TerminalConsole console(ResizingOptions(pty));
    const TerminalOutcome started = console.Start();
    const TerminalError& error = started.error();
    ASSERT_TRUE(started) << static_cast<int>(error.step) << " " << error.error;
    const Grid g = RandomGrid(21);
    console.Present(View(g));
    const std::string start = pty.Take();
    const WindowCells real = window.real();
    EXPECT_EQ(real == kSmallWindow, !c.resized);
    Vt vt(real.cols, real.rows);
    vt.FillWith('#');  // the shell's lines, or what a false resize brought back
    vt.Feed(start);
    ASSERT_TRUE(vt.errors.empty()) << vt.errors.front();
    EXPECT_NE(start.find(ResizeTo({110, 43})), std::string::npos) << "asked for 43 rows";
    const bool claimed =
        c.answer == ResizeAnswer::kReportsOnly || c.answer == ResizeAnswer::kReportsFirst;
    EXPECT_EQ(start.find(ResizeTo(kSmallWindow)) != std::string::npos, claimed)
        << "the claimed size taken back";
    const bool notice = vt.RowText(1).starts_with("Het venster is te klein");
    EXPECT_EQ(notice, !c.resized) << vt.RowText(1);
    if (notice) {
      EXPECT_NE(vt.RowText(1).find("(nu 110 x 28)"), std::string::npos) << vt.RowText(1);
      for (int r = 1; r <= real.rows; ++r)
        EXPECT_EQ(vt.RowText(r).find('#'), std::string::npos) << "the notice cleared row " << r;
      const size_t notice_at = start.rfind("Het venster");
      EXPECT_EQ(start.find("\x1b[2J", notice_at == std::string::npos ? 0 : notice_at - 20),
                std::string::npos)
          << "no erase of the display, which a terminal may keep and bring back";
    } else {
      ExpectShows(vt, g);
    }

    console.Stop();
    const std::string exit = pty.Take();
    const std::string put_back = c.resized ? ResizeTo(kSmallWindow) : "";
    EXPECT_EQ(exit, kRestored + put_back);
    EXPECT_EQ(window.real(), kSmallWindow) << "the window as it was found";
  }
}

// A window that answers after the wait is judged when its answer comes: a
// real resize shows the frame and is put back at the end, a claimed one is
// taken back; a resize of the user's own to another size is no answer.
TEST(TerminalResizeTest, ALateAnswerIsJudgedWhenItComes) {
  struct Case {
    const char* name;
    ResizeAnswer answer;
    std::optional<WindowCells> user_resize;  // after the request went unanswered
    bool frame;                              // the screen shows in the end
    bool put_back;                           // the exit puts the old size back
  };
  const Case cases[] = {
      {"resizes late", ResizeAnswer::kFollows, std::nullopt, true, true},
      {"claims late, pixels stay", ResizeAnswer::kReportsOnly, std::nullopt, false, false},
      {"refuses, then the user resizes", ResizeAnswer::kRefuses, WindowCells{120, 50}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, c.answer, true, false);
    window.answer_delay = std::chrono::milliseconds(500);
    TerminalOptions o = ResizingOptions(pty);
    o.resize_wait_seconds = 0.05;  // gone by long before the answer
    TerminalConsole console(o);
    const TerminalOutcome started = console.Start();
    const TerminalError& error = started.error();
    ASSERT_TRUE(started) << static_cast<int>(error.step) << " " << error.error;
    const Grid g = RandomGrid(23);
    console.Present(View(g));
    Vt first(kSmallWindow.cols, kSmallWindow.rows);
    first.Feed(pty.Take());
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_TRUE(first.RowText(1).starts_with("Het venster is te klein")) << "no answer yet";

    if (c.user_resize) {
      pty.Resize(c.user_resize->cols, c.user_resize->rows, c.user_resize->cols * 8,
                 c.user_resize->rows * 17);
      raise(SIGWINCH);
    }
    std::vector<KeyEvent> keys;
    // The answer, its redraw, and for a claimed size the answer to taking it back.
    for (int i = 0; i < 20; ++i) console.Poll(keys, 100);
    const WindowCells real = c.user_resize ? *c.user_resize : window.real();
    Vt later(real.cols, real.rows);
    later.Feed(pty.Take());
    ASSERT_TRUE(later.errors.empty()) << later.errors.front();
    if (c.frame) {
      ExpectShows(later, g);
    } else {
      EXPECT_NE(later.RowText(1).find("(nu 110 x 28)"), std::string::npos) << later.RowText(1);
    }
    console.Stop();
    EXPECT_EQ(pty.Take(), kRestored + (c.put_back ? ResizeTo(kSmallWindow) : ""));
  }
}

// Judging a late answer asks a terminal without pixels for its text area and
// reads what was waiting, a key too: the wait that saw both the answer and
// the key then reads no more, so a quick poll does not block for a next key.
TEST(TerminalResizeTest, JudgingALateAnswerDoesNotWaitForAnotherKey) {
  Pty pty;
  PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, false, true);
  window.answer_delay = std::chrono::milliseconds(300);
  TerminalOptions o = ResizingOptions(pty);
  o.resize_wait_seconds = 0.05;  // gone by long before the answer
  TerminalConsole console(o);
  const TerminalOutcome started = console.Start();
  const TerminalError& error = started.error();
  ASSERT_TRUE(started) << static_cast<int>(error.step) << " " << error.error;
  console.Present(View(RandomGrid(29)));
  while (window.real() == kSmallWindow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wake-up is written
  pty.Type("k");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and the key is there
  std::thread later_key([&pty] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pty.Type("z");  // what a blocked read would have waited for
  });
  std::vector<KeyEvent> keys;
  console.Poll(keys, 0);
  console.Poll(keys, 0);
  later_key.join();
  std::vector<std::string> texts;
  for (const KeyEvent& k : keys) texts.push_back(k.text);
  EXPECT_EQ(texts, std::vector<std::string>{"k"});
  console.Stop();
  EXPECT_NE(pty.Take().find(kRestored + ResizeTo(kSmallWindow)), std::string::npos)
      << "judged as a real resize";
}

// Every way out puts back the size of a window the program resized: the
// normal stop, the signals that end it, Ctrl+C, a crash. A suspend leaves
// the size for the continue.
TEST(TerminalResizeTest, EveryWayOutPutsTheSizeBack) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
  };
  auto wait_keys = [](TerminalConsole& c) {
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 100; ++i) c.Poll(keys, 50);
  };
  const Case cases[] = {
      {"Stop (Escape, the end of input)", [](TerminalConsole& c) { c.Stop(); }, ""},
      {"SIGTERM", [](TerminalConsole&) { raise(SIGTERM); }, ""},
      {"SIGHUP", [](TerminalConsole&) { raise(SIGHUP); }, ""},
      {"SIGUSR1", [](TerminalConsole&) { raise(SIGUSR1); }, ""},
      {"Ctrl+C typed", wait_keys, "\x03"},
      {"SIGSEGV", [](TerminalConsole&) { raise(SIGSEGV); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, true, false);
    pty.Take();
    ChildProcess child([&](int report) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      TerminalConsole console(ResizingOptions(pty));
      const TerminalOutcome started = console.Start();
      if (!started) return 99;
      InstallSignalHandlers();
      console.Present(View(UniformGrid('.')));
      (void)!write(report, "R", 1);
      c.body(console);
      return 0;
    });
    window.process = child.pid();
    std::string out = pty.TakeUntil(ResizeTo({110, 43}));
    ASSERT_NE(out.find(ResizeTo({110, 43})), std::string::npos);
    if (!c.typed.empty()) {
      child.ReadReport(1);  // started, drawn, its signal handlers in place
      pty.Type(c.typed);
    }
    child.Wait();
    out += pty.Take();
    const std::string restored = kRestored + ResizeTo(kSmallWindow);
    ASSERT_GE(out.size(), restored.size());
    EXPECT_EQ(out.substr(out.size() - restored.size()), restored);
    EXPECT_EQ(window.real(), kSmallWindow);
  }
}

TEST(TerminalResizeTest, ASuspendKeepsTheSizeForTheContinue) {
  Pty pty;
  PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, true, false);
  pty.Take();
  ChildProcess child([&] {
    setpgid(0, 0);
    TerminalConsole console(ResizingOptions(pty));
    const TerminalOutcome started = console.Start();
    if (!started) return 99;
    InstallSignalHandlers();
    console.Present(View(UniformGrid('.')));
    console.Beep();
    console.Suspend();
    console.Stop();
    return 0;
  });
  const pid_t pid = child.pid();
  window.process = pid;
  std::string out = pty.TakeUntil("\a");
  ASSERT_NE(out.find('\a'), std::string::npos) << "the child drew its grid";
  const int status = child.Wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  out += pty.Take();  // all of it: written before the stop
  EXPECT_EQ(out.substr(out.find('\a') + 1), kRestored) << "no resize before the stop";
  EXPECT_EQ(window.real(), (WindowCells{110, 43}));
  kill(pid, SIGCONT);
  child.Wait();
  EXPECT_NE(pty.Take().find(kRestored + ResizeTo(kSmallWindow)), std::string::npos);
  EXPECT_EQ(window.real(), kSmallWindow);
}

}  // namespace
}  // namespace he
