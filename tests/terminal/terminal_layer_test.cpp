// The terminal room's calls go through its table: a test fails one and the
// set-up reports the step and the reason, on a real pseudo-terminal.
#include "terminal/terminal_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/pty.h"
#include "support/terminal_layer_guard.h"
#include "support/terminal_rig.h"
#include "support/test_helpers.h"
#include "terminal/terminal_mode.h"

namespace he {
namespace {

using test::TerminalLayerGuard;

int g_error = 0;

struct SetUpFault {
  std::string name;
  void (*fail)(TerminalLayer& layer);
  TerminalStep step;
  int error;
};

const SetUpFault kSetUpFaults[] = {
    {"SettingsUnreadable",
     [](TerminalLayer& layer) {
       layer.tcgetattr = [](int, termios*) { return errno = g_error, -1; };
     },
     TerminalStep::kReadSettings, EIO},
    {"RawModeRefused",
     [](TerminalLayer& layer) {
       layer.tcsetattr = [](int, int, const termios*) { return errno = g_error, -1; };
     },
     TerminalStep::kRawMode, ENOTTY},
};

class TerminalLayerFaults : public ::testing::TestWithParam<SetUpFault> {};

TEST_P(TerminalLayerFaults, ASetUpStepThatFailsSaysWhichAndWhy) {
  const SetUpFault& c = GetParam();
  test::Pty pty;
  TerminalLayerGuard guard;
  g_error = c.error;
  c.fail(ActiveTerminalLayer());
  TerminalMode mode;
  TerminalOutcome outcome = mode.Save(pty.slave(), pty.slave());
  if (outcome) outcome = mode.MakeRaw();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().step, c.step);
  EXPECT_EQ(outcome.error().error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalLayerFaults, ::testing::ValuesIn(kSetUpFaults),
                         test::ByCaseName());

// The update's one write carried through whatever the terminal answers: a
// signal, a full terminal (EAGAIN, then the wait until it takes more) and
// short writes; the terminal still shows the whole grid.
TEST(TerminalLayerTest, AnUpdateInterruptedOrCutShortArrivesWhole) {
  test::Rig rig;
  TerminalLayerGuard guard;
  static int calls;
  calls = 0;
  ActiveTerminalLayer().write = [](int fd, const void* data, size_t size) -> ssize_t {
    ++calls;
    if (calls % 3 == 1) return errno = EINTR, -1;
    if (calls % 3 == 2) return errno = EAGAIN, -1;
    return SystemTerminalLayer().write(fd, data, std::min<size_t>(size, 700));
  };
  const Grid g = test::RandomGrid(11);
  rig.Present(g);
  test::ExpectShows(rig.vt, g);
  EXPECT_GT(calls, 6);
}

}  // namespace
}  // namespace he
