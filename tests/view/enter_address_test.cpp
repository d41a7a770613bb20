// The view room's address entry: what a typed address means in hexadecimal
// and decimal mode, and where the page lands, through the real main loop.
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

struct AddressCase {
  bool hex_mode;
  std::string typed;
  uint64_t to;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << (c.hex_mode ? "hex" : "decimal") << " \"" << c.typed << '"';
}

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
  MainLoopPass(s.ed, CommandKeys());
  EXPECT_EQ(s.ed.view.PagePosition, c.to) << c.typed;
  EXPECT_EQ(s.ed.edit.EditExtent, 5);  // the address entry keeps it
  EXPECT_EQ(s.Text(40, 40, 41), std::string(41, ' '));
}

constexpr uint64_t kFarBeyond = 1ull << 63;

INSTANTIATE_TEST_SUITE_P(
    Entries, AddressEntryTest,
    ::testing::Values(
        AddressCase{true, "1F0", 496}, AddressCase{false, "496", 496}, AddressCase{false, "1F0", 1},
        AddressCase{true, "", 0}, AddressCase{false, "", 0}, AddressCase{true, " 1F0", 0},
        AddressCase{true, "&h10", 0}, AddressCase{false, "&h10", 16},
        AddressCase{false, "100.5", 100}, AddressCase{false, "101.5", 102},
        AddressCase{false, "1d3", 1000}, AddressCase{false, "-5", kFarBeyond},
        AddressCase{true, "FFFFFFFFFFFFFFFF", kFarBeyond}, AddressCase{false, "1e30", kFarBeyond},
        // Whole numbers land exactly, also where a double has no such value.
        AddressCase{true, "7FFFFFFFFFFFFE00", 0x7FFFFFFFFFFFFE00},
        AddressCase{true, "1FFFFFFFFFFFFF1", 0x1FFFFFFFFFFFFF1},
        AddressCase{true, "7FFFFFFFFFFFFFFF", 0x7FFFFFFFFFFFFFFF},
        AddressCase{true, "8000000000000000", kFarBeyond},
        AddressCase{false, "9007199254740993", 9007199254740993},
        AddressCase{false, "9223372036854775807", 0x7FFFFFFFFFFFFFFF},
        AddressCase{false, "9223372036854775808", kFarBeyond},
        AddressCase{false, "18446744073709551615", kFarBeyond},
        AddressCase{false, "18446744073709551616", kFarBeyond}, AddressCase{false, "-0", 0},
        // A fraction or an exponent still goes the double's way.
        AddressCase{false, "9007199254740993.0", 9007199254740992},
        AddressCase{false, "9007199254740993e0", 9007199254740992}),
    [](const ::testing::TestParamInfo<AddressCase>& instance) {
      return (instance.param.hex_mode ? "Hex" : "Decimal") +
             test::SpelledName(instance.param.typed);
    });

}  // namespace
}  // namespace he
