// The terminal put back on every way out: Stop, every signal that ends the
// program, a termination inside a safe section, and a suspend and continue.
// The ways out that end the process run in a child on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "screen/keys.h"
#include "screen/screen_map.h"
#include "support/child_process.h"
#include "support/pty.h"
#include "support/terminal_model.h"
#include "support/terminal_rig.h"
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

// --- restoring the terminal ---

termios Settings(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

void ExpectSameSettings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0) << "control characters";
}

TEST(TerminalRestoreTest, StopPutsTheTerminalBack) {
  Pty pty;
  const termios before = Settings(pty.slave());
  TerminalConsole console(OptionsFor(pty));
  const TerminalOutcome started = console.Start();
  ASSERT_TRUE(started);
  const termios raw = Settings(pty.slave());
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  console.Present(View(UniformGrid()));
  pty.Take();
  console.Stop();
  EXPECT_EQ(pty.Take(), kRestored);
  ExpectSameSettings(Settings(pty.slave()), before);
  console.Stop();
  EXPECT_EQ(pty.Take(), "") << "a second Stop sends nothing";
}

TEST(TerminalRestoreTest, StartFailsClearlyOnANonTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalOptions o;
  o.in_fd = fds[0];
  o.out_fd = fds[1];
  TerminalConsole console(o);
  const TerminalOutcome started = console.Start();
  const TerminalError& error = started.error();
  EXPECT_FALSE(started);
  EXPECT_EQ(error.step, TerminalStep::kReadSettings);
  EXPECT_EQ(error.error, ENOTTY);
  close(fds[0]);
  close(fds[1]);
}

struct ChildResult {
  int status = 0;
  std::string output;
};

// Runs `body` in a child process on the pseudo-terminal and collects what it
// wrote until it ended; `typed` is sent once the child has started, drawn and
// set up its signal handlers, as it says on its report pipe.
ChildResult RunInChild(Pty& pty, const std::function<void(TerminalConsole&)>& body,
                       std::string typed = "", bool keyboard_protocol = false) {
  if (keyboard_protocol) pty.AnswerQueriesWith("\x1b[?0u\x1b[?62;22c");
  pty.Take();
  ChildProcess child([&](int report) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    TerminalOptions o = OptionsFor(pty);
    if (keyboard_protocol) o.reply_wait_seconds = 5;  // the answer ends the wait long before
    TerminalConsole console(o);
    const TerminalOutcome started = console.Start();
    if (!started) return 99;
    InstallSignalHandlers();
    console.Present(View(UniformGrid('.')));
    (void)!write(report, "R", 1);
    body(console);
    return 0;
  });
  child.ReadReport(1);
  if (!typed.empty()) pty.Type(typed);
  ChildResult r;
  r.status = child.Wait();
  r.output = pty.Take();
  return r;
}

// Every way out through a signal restores the terminal with the same bytes
// and settings; termination requests end with 128 + the signal number.
TEST(TerminalRestoreTest, SignalsRestoreTheTerminal) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
    int exit_code;  // -1: killed by crash_signal
    int crash_signal;
  };
  auto wait_keys = [](TerminalConsole& c) {
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 100; ++i) c.Poll(keys, 50);
  };
  const Case cases[] = {
      {"SIGTERM", [](TerminalConsole&) { raise(SIGTERM); }, "", 128 + SIGTERM, 0},
      {"SIGHUP", [](TerminalConsole&) { raise(SIGHUP); }, "", 128 + SIGHUP, 0},
      {"SIGINT", [](TerminalConsole&) { raise(SIGINT); }, "", 128 + SIGINT, 0},
      {"SIGQUIT", [](TerminalConsole&) { raise(SIGQUIT); }, "", 128 + SIGQUIT, 0},
      {"Ctrl+C typed", wait_keys, "\x03", 128 + SIGINT, 0},
      {"Ctrl+C in the kitty protocol", wait_keys, "\x1b[99;5u", 128 + SIGINT, 0},
      {"SIGSEGV", [](TerminalConsole&) { raise(SIGSEGV); }, "", -1, SIGSEGV},
      {"abort", [](TerminalConsole&) { abort(); }, "", -1, SIGABRT},
  };
  for (const Case& c : cases) {
    Pty pty;
    const termios before = Settings(pty.slave());
    const ChildResult r = RunInChild(pty, c.body, c.typed);
    if (c.exit_code >= 0) {
      ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << c.name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status)) << c.name;
      EXPECT_EQ(WTERMSIG(r.status), c.crash_signal) << c.name;
    }
    ASSERT_GE(r.output.size(), std::strlen(kRestored)) << c.name;
    EXPECT_EQ(r.output.substr(r.output.size() - std::strlen(kRestored)), kRestored) << c.name;
    ExpectSameSettings(Settings(pty.slave()), before);
  }
}

// Every other signal whose default ends the process ends it by that default,
// but only after the terminal is back: settings, cursor, autowrap and the
// keyboard mode popped. SIGPIPE and SIGXFSZ end nothing: the write that
// caused them fails instead.
TEST(TerminalRestoreTest, EveryEndingSignalRestoresTheTerminalFirst) {
  struct Case {
    const char* name;
    int signal_number;
    bool in_safe_section = false;
  };
  const Case cases[] = {
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM},     {"SIGXCPU", SIGXCPU},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGTRAP", SIGTRAP},     {"SIGSYS", SIGSYS},
      {"SIGSTKFLT", SIGSTKFLT}, {"SIGPWR", SIGPWR},
      {"SIGIO", SIGIO},         {"SIGRTMIN", SIGRTMIN},
      {"SIGRTMAX", SIGRTMAX},   {"SIGUSR1 in a safe section", SIGUSR1, true},
  };
  const std::string restored = std::string("\x1b[<u").append(kRestored);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = Settings(pty.slave());
    const ChildResult r = RunInChild(
        pty,
        [&c](TerminalConsole& console) {
          if (!console.KeyboardProtocolActive()) _exit(98);
          std::optional<DeferTermination> section;
          if (c.in_safe_section) section.emplace();
          raise(c.signal_number);
          console.Beep();  // reached only inside a section: the end waits for it
        },
        "", true);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), c.signal_number);
    ASSERT_GE(r.output.size(), restored.size());
    EXPECT_EQ(r.output.substr(r.output.size() - restored.size()), restored);
    EXPECT_EQ(r.output.find('\a') != std::string::npos, c.in_safe_section);
    ExpectSameSettings(Settings(pty.slave()), before);
  }
}

TEST(TerminalRestoreTest, PipeAndFileSizeSignalsAreIgnored) {
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(signal_number);
    Pty pty;
    const ChildResult r = RunInChild(pty, [signal_number](TerminalConsole& console) {
      raise(signal_number);
      console.Beep();
      console.Stop();
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    const size_t bell = r.output.rfind('\a');
    ASSERT_NE(bell, std::string::npos) << "the program went on";
    EXPECT_EQ(r.output.substr(bell + 1), kRestored) << "only Stop restored";
  }
}

// A request inside a safe section waits for the outermost one to end.
TEST(TerminalRestoreTest, TerminationWaitsForTheSafeSection) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
  };
  const Case cases[] = {
      {"SIGTERM in nested sections",
       [](TerminalConsole& c) {
         DeferTermination outer;
         {
           DeferTermination inner;
           raise(SIGTERM);
           raise(SIGHUP);  // the first request is the one carried out
         }
         if (TerminationPending()) c.Beep();
       },
       ""},
      {"Ctrl+C in a section",
       [](TerminalConsole& c) {
         DeferTermination guard;
         std::vector<KeyEvent> keys;
         while (!TerminationPending()) c.Poll(keys, 50);
         EXPECT_TRUE(keys.empty());
         c.Beep();
       },
       "\x03"},
  };
  for (const Case& c : cases) {
    Pty pty;
    const ChildResult r = RunInChild(pty, c.body, c.typed);
    ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
    const int code = WEXITSTATUS(r.status);
    EXPECT_TRUE(code == 128 + SIGTERM || code == 128 + SIGINT) << c.name << " exit " << code;
    const size_t bell = r.output.rfind('\a');
    ASSERT_NE(bell, std::string::npos) << c.name << ": the section ran to its end";
    EXPECT_NE(r.output.find(kRestored, bell), std::string::npos) << c.name;
  }
}

// --- suspend and resume ---

constexpr const char* kKeyboardPush = "\x1b[>29u";
constexpr const char* kKeyboardPop = "\x1b[<u";
constexpr const char* kEraseDisplay = "\x1b[2J";

size_t Occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct SuspendCase {
  const char* name;
  bool keyboard_protocol;  // the terminal answers the keyboard query
  bool in_safe_section;
  bool stop;                  // SIGTSTP first; otherwise a bare SIGCONT
  bool tstp_ignored = false;  // started as a job without job control
  bool asked = false;         // the program's own Suspend (its Ctrl+Z), not a signal from outside
};

// In a child in a process group of its own (so that SIGTSTP may stop it):
// shows a grid, rings once drawn, and runs its input loop until "q" arrives;
// "z" makes it suspend itself.
int DrawUntilQuit(Pty& pty, const SuspendCase& c, const Grid& g) {
  setpgid(0, 0);
  if (c.tstp_ignored) signal(SIGTSTP, SIG_IGN);
  TerminalOptions o = OptionsFor(pty);
  if (c.keyboard_protocol) o.reply_wait_seconds = 5;  // the answer ends the wait long before
  TerminalConsole console(o);
  const TerminalOutcome started = console.Start();
  if (!started) return 99;
  InstallSignalHandlers();
  std::optional<DeferTermination> section;
  if (c.in_safe_section) section.emplace();
  console.Present(View(g));
  console.Beep();
  constexpr int kPolls = 200;
  std::vector<KeyEvent> keys;
  for (int i = 0; i < kPolls; ++i) {
    console.Poll(keys, 50);
    for (const KeyEvent& k : keys) {
      if (k.text == "q") _exit(0);
      if (k.text == "z") console.Suspend();
    }
    keys.clear();
  }
  return 3;
}

ChildProcess StartDrawingChild(Pty& pty, const SuspendCase& c, const Grid& g) {
  if (c.keyboard_protocol) pty.AnswerQueriesWith("\x1b[?0u\x1b[?62;22c");
  pty.Take();
  return ChildProcess([&] { return DrawUntilQuit(pty, c, g); });
}

// A suspend from outside leaves the terminal as an exit would; the continue
// brings raw mode, the keyboard mode and the whole screen back, and keys
// typed after it arrive.
TEST(TerminalSuspendTest, SuspendRestoresAndContinueRedraws) {
  const SuspendCase cases[] = {
      {"plain", false, false, true},
      {"keyboard protocol", true, false, true},
      {"inside a safe section", false, true, true},
      {"bare continue with the keyboard protocol", true, false, false},
      {"asked by the program", false, false, true, false, true},
      {"asked by the program, keyboard protocol", true, false, true, false, true},
  };
  for (const SuspendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = Settings(pty.slave());
    const Grid g = RandomGrid(5);
    ChildProcess child = StartDrawingChild(pty, c, g);
    const pid_t pid = child.pid();
    ASSERT_NE(pty.TakeUntil("\a").find('\a'), std::string::npos) << "the child drew its grid";
    const termios raw = Settings(pty.slave());
    if (c.stop) {
      if (c.asked) {
        pty.Type("z");
      } else {
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
      }
      const int status = child.Wait(WUNTRACED);
      ASSERT_TRUE(WIFSTOPPED(status));
      EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
      const std::string restore = std::string(c.keyboard_protocol ? kKeyboardPop : "") + kRestored;
      EXPECT_EQ(pty.TakeUntil(kRestored), restore);
      ExpectSameSettings(Settings(pty.slave()), before);
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const std::string resumed = pty.TakeUntil(kEraseDisplay);
    Vt fresh;
    fresh.Feed(resumed);
    ExpectShows(fresh, g);
    const bool push_again = c.stop && c.keyboard_protocol;
    EXPECT_EQ(Occurrences(resumed, kKeyboardPush), push_again ? 1u : 0u);
    EXPECT_EQ(Occurrences(resumed, kKeyboardPop), 0u);
    EXPECT_EQ(Settings(pty.slave()).c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw again";
    ExpectSameSettings(Settings(pty.slave()), raw);
    pty.Type("q");
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the key typed after the continue arrived";
  }
}

// Started with SIGTSTP ignored, the program stays unstoppable and raw: no
// restore, no stop that nobody could continue.
TEST(TerminalSuspendTest, IgnoredSuspendStaysIgnored) {
  Pty pty;
  const SuspendCase c{"ignored", false, false, true, true};
  ChildProcess child = StartDrawingChild(pty, c, RandomGrid(3));
  ASSERT_NE(pty.TakeUntil("\a").find('\a'), std::string::npos) << "the child drew its grid";
  ASSERT_EQ(kill(child.pid(), SIGTSTP), 0);
  pty.Type("z");  // nor may the program's own suspend stop it
  pty.Type("q");
  const int status = child.Wait(WUNTRACED);
  ASSERT_TRUE(WIFEXITED(status)) << "not stopped";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.Take().find(kRestored), std::string::npos);
  EXPECT_EQ(Settings(pty.slave()).c_lflag & (ICANON | ECHO), 0u);
}

// A console that has stopped leaves a later suspend to the default stop,
// with the terminal as Stop left it.
TEST(TerminalSuspendTest, SuspendAfterStopChangesNothing) {
  Pty pty;
  const termios before = Settings(pty.slave());
  pty.Take();
  ChildProcess child([&] {
    setpgid(0, 0);
    TerminalConsole console(OptionsFor(pty));
    const TerminalOutcome started = console.Start();
    if (!started) return 99;
    console.Stop();
    raise(SIGTSTP);
    return 0;
  });
  ASSERT_TRUE(WIFSTOPPED(child.Wait(WUNTRACED)));
  kill(child.pid(), SIGCONT);
  EXPECT_TRUE(WIFEXITED(child.Wait()));
  const std::string out = pty.Take();
  EXPECT_EQ(Occurrences(out, kRestored), 1u) << "only Stop's own restore";
  EXPECT_EQ(Occurrences(out, kEraseDisplay), 0u) << "no redraw after the console stopped";
  ExpectSameSettings(Settings(pty.slave()), before);
}

}  // namespace
}  // namespace he
