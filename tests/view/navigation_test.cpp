// The view room's moves through the file: each key from each place, through
// the real main loop, at the file's ends and where unsigned sums would wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "app/command_keys.h"
#include "editor/main_loop.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::PatternBytes;
using test::Session;

struct MoveCase {
  uint64_t file_length;
  uint64_t from;
  std::string key;
  uint64_t to;
};

// The key and the places stand for a case in the test list, not its raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << test::KeyName(c.key) << " from " << c.from << " in " << c.file_length << " bytes";
}

class MovementTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovementTest, MovesThePage) {
  const MoveCase& c = GetParam();
  Session s;
  s.Fixture("f", PatternBytes(c.file_length));
  s.Start("f");
  s.ed.view.PagePosition = c.from;
  s.ed.edit.EditExtent = 77;
  s.console.Type(c.key);
  MainLoopPass(s.ed, CommandKeys());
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
                      MoveCase{100, 9000, keys::PgDn, 9512}),
    [](const ::testing::TestParamInfo<MoveCase>& instance) {
      const MoveCase& c = instance.param;
      return test::KeyName(c.key) + "From" + std::to_string(c.from) + "In" +
             std::to_string(c.file_length);
    });

}  // namespace
}  // namespace he
