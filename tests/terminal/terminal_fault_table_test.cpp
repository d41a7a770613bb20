// The terminal's fault table: a session on a pseudo-terminal (start, one
// update, one typed key, stop) is run once to count its calls through the
// terminal layer, then again failing the 1st, 2nd, ... nth call of each kind
// with each error it can give. Every time the terminal's settings are put
// back as they were; a start that fails says which step and why; a call a
// signal interrupts, or a terminal that takes nothing for a moment, changes
// nothing: the grid arrives whole and the key is read.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/pty.h"
#include "support/terminal_layer_guard.h"
#include "support/terminal_model.h"
#include "support/terminal_rig.h"
#include "support/test_helpers.h"
#include "terminal/terminal_console.h"
#include "terminal/terminal_layer.h"

namespace he {
namespace {

using test::TerminalLayerGuard;

constexpr auto kCalls = TerminalCalls();
constexpr size_t kCallCount = std::tuple_size_v<decltype(kCalls)>;

std::string_view CallName(size_t index) {
  std::string_view name;
  std::apply(
      [&](const auto&... row) {
        size_t i = 0;
        ((i++ == index ? (name = row.name, 0) : 0), ...);
      },
      kCalls);
  return name;
}

size_t IndexOf(std::string_view name) {
  for (size_t i = 0; i < kCallCount; ++i)
    if (CallName(i) == name) return i;
  return kCallCount;
}

// The calls of the terminal itself and the errors each can give there; the
// signal calls, the clock and the exit do not fail with a valid argument.
const std::map<std::string_view, std::vector<int>>& ErrorsByCall() {
  static const std::map<std::string_view, std::vector<int>> errors = {
      {"read", {EIO, EINTR, EAGAIN}}, {"write", {EIO, EINTR, EAGAIN}},
      {"poll", {EINTR, ENOMEM}},      {"ioctl", {EIO, EINVAL}},
      {"tcgetattr", {EIO}},           {"tcsetattr", {EIO, EINTR}},
      {"pipe2", {EMFILE, ENFILE}},    {"close", {EIO, EINTR}},
  };
  return errors;
}

// A fault that must change nothing: the call is made again, or waited for.
bool CarriedOn(int error) {
  return error == EINTR || error == EAGAIN;
}

struct Fault {
  size_t call = kCallCount;
  int nth = 0;
  int error = 0;
};

// The main thread alone calls through the terminal layer.
struct Injector {
  Fault fault;
  bool hit = false;
  std::array<int, kCallCount> counts{};
};
Injector g_injector;

template <size_t I, typename Entry>
struct Faulty;

template <size_t I, typename R, typename... A>
struct Faulty<I, R (*)(A...)> {
  static R Call(A... args) {
    const auto real = SystemTerminalLayer().*(std::get<I>(kCalls).entry);
    const int n = ++g_injector.counts[I];
    const Fault& f = g_injector.fault;
    if (f.call != I || f.nth != n) return real(args...);
    g_injector.hit = true;
    errno = f.error;
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_pointer_v<R>) {
      return SIG_ERR;  // signal(), the one entry that answers a pointer
    } else {
      return static_cast<R>(-1);
    }
  }
};

template <size_t... I>
void InstallFaultyLayer(std::index_sequence<I...>) {
  TerminalLayer& layer = ActiveTerminalLayer();
  ((layer.*(std::get<I>(kCalls).entry) =
        &Faulty<I, std::remove_reference_t<decltype(layer.*(std::get<I>(kCalls).entry))>>::Call),
   ...);
}

termios Settings(int fd) {
  termios t{};
  SystemTerminalLayer().tcgetattr(fd, &t);
  return t;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Outcome {
  bool started = false;
  TerminalError error;
  bool settings_back = false;
  bool shown = false;     // the terminal showed the whole grid
  bool key_read = false;  // the typed key arrived
  bool hit = false;
  std::array<int, kCallCount> counts{};
};

// Start, one update of a grid, one key typed and read, stop.
Outcome RunSession(const Fault& fault) {
  Outcome out;
  test::Pty pty;
  const termios before = Settings(pty.slave());
  test::Vt vt;
  {
    TerminalConsole console(test::OptionsFor(pty));
    g_injector = {fault, false, {}};
    TerminalLayerGuard guard;
    InstallFaultyLayer(std::make_index_sequence<kCallCount>());
    const TerminalOutcome started = console.Start();
    out.started = started.ok();
    out.error = started.error();
    if (out.started) {
      const Grid g = test::RandomGrid(5);
      console.Present(test::View(g));
      vt.Feed(pty.Take());
      pty.Type("x");
      std::vector<KeyEvent> keys;
      for (int tries = 0; tries < 3 && keys.empty(); ++tries) console.Poll(keys, 1000);
      out.key_read = keys.size() == 1 && keys[0].text == "x";
      console.Stop();
      out.shown = true;
      for (int r = 1; r <= kScreenRows && out.shown; ++r)
        for (int c = 1; c <= kScreenCols && out.shown; ++c)
          out.shown =
              vt.At(r, c).fg == (g.At(r, c).attr & 15) && vt.At(r, c).bg == (g.At(r, c).attr >> 4);
    }
    out.hit = g_injector.hit;
    out.counts = g_injector.counts;
  }
  out.settings_back = SameSettings(Settings(pty.slave()), before);
  return out;
}

std::string ErrorName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : std::to_string(error);
}

TEST(TerminalFaultTable, EveryFailurePutsTheTerminalBackAndSaysWhy) {
  const Outcome clean = RunSession({});
  ASSERT_TRUE(clean.started);
  ASSERT_TRUE(clean.shown);
  ASSERT_TRUE(clean.key_read);
  ASSERT_TRUE(clean.settings_back);
  int runs = 0;
  std::string counted;
  for (const auto& [call, errors] : ErrorsByCall()) {
    const size_t index = IndexOf(call);
    ASSERT_LT(index, kCallCount) << call;
    counted += " " + std::string(call) + "x" + std::to_string(clean.counts[index]);
    for (int nth = 1; nth <= clean.counts[index]; ++nth) {
      for (int error : errors) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " " + ErrorName(error));
        const Outcome run = RunSession({index, nth, error});
        ++runs;
        EXPECT_TRUE(run.settings_back) << "the terminal's settings were not put back";
        if (!run.hit) continue;
        if (CarriedOn(error)) {
          EXPECT_TRUE(run.started && run.shown && run.key_read)
              << "a call interrupted or refused for a moment changed the session";
        } else if (!run.started) {
          EXPECT_NE(run.error.step, TerminalStep::kNone);
          EXPECT_EQ(run.error.error, error) << "the start names another reason";
        }
      }
    }
  }
  std::printf("terminal session: %d runs;%s\n", runs, counted.c_str());
}

}  // namespace
}  // namespace he
