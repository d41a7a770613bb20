// Every prompt takes the bytes 128..255 as typed outside a UTF-8 locale: a
// terminal in the C locale sends "café.bin" with é as the one byte E9, and o
// must open that very name, the search look for that very byte.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::Session;
using test::Show;

struct PromptCase {
  const char* name;
  std::string command;  // the key that asks
  std::string typed;    // the terminal's bytes, in the C locale
  // What the answer did, beyond the answer itself.
  std::function<void(const Session&)> check;
};

const std::string kHigh = "\xe9\x80\x9b\xff";  // é in Latin-1, two C1 bytes, 255

const PromptCase kPromptCases[] = {
    {"Address", "i", "1" + kHigh, nullptr},
    {"DeleteCount", "v", "2" + kHigh, nullptr},
    {"InsertCount", "t", "3" + kHigh, nullptr},
    {"TextSearch", "A", kHigh,
     [](const Session& s) {
       EXPECT_EQ(Show(s.ed.search.LastSearchText), Show(kHigh));
       // Found at offset 3: the hit display leaves the byte after it, where F3 goes on.
       EXPECT_EQ(s.ed.view.PagePosition, 4u);
     }},
    {"HexSearch", "H", "E9" + kHigh, nullptr},
    {"FileName", "o", "caf\xe9.bin",
     [](const Session& s) { EXPECT_EQ(Show(s.ed.FileName), Show("caf\xe9.bin")); }},
    {"Wildcard", "x", "\xe9", [](const Session& s) { EXPECT_EQ(s.ed.search.WildcardChar, 0xE9); }},
};

void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class CLocalePromptTest : public ::testing::TestWithParam<PromptCase> {};

// The answer, as the prompt row echoes it (one cell per byte) and as the
// command got it.
TEST_P(CLocalePromptTest, TakesEveryTypedByte) {
  const PromptCase& c = GetParam();
  Session s;
  s.Fixture("f.bin", "abc" + kHigh + "xyz");
  s.Fixture("caf\xe9.bin", "the other file");
  s.console.Type(c.command);
  s.console.TypeTerminalBytes(c.typed, false);
  const int enter_index = static_cast<int>(1 + c.typed.size());
  s.console.Type(keys::Enter);
  bool echoed = false;
  s.console.on_wait = [&](int delivered) {
    if (delivered != enter_index) return;
    for (int row = 1; row <= kScreenRows && !echoed; ++row)
      echoed = s.Text(row).find(c.typed) != std::string::npos;
  };
  s.Run("f.bin");
  EXPECT_TRUE(echoed) << "the prompt shows no cells " << Show(c.typed);
  if (c.command != "H") {
    EXPECT_EQ(Show(s.ed.texts.InputText), Show(c.typed));
  }
  if (c.check) c.check(s);
}

INSTANTIATE_TEST_SUITE_P(Prompts, CLocalePromptTest, ::testing::ValuesIn(kPromptCases),
                         test::ByCaseName());

}  // namespace
}  // namespace he
