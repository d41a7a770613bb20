// The main loop's key table: every entry can be reached, no key can call two
// commands (the later entry would never run), and the keys reach their
// commands in a session.
#include "app/command_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

// The key strings an entry answers to.
bool Answers(const KeyCommand& entry, const std::string& key) {
  const std::string compared = entry.match == KeyMatch::kEitherCase ? UpperCase(key) : key;
  return compared == entry.key;
}

TEST(CommandKeysTest, EveryEntryCanBeTyped) {
  for (const KeyCommand& entry : CommandKeys()) {
    ASSERT_FALSE(entry.key.empty());
    EXPECT_NE(entry.action, nullptr) << entry.key;
    // The main loop upper-cases the key before it compares an either-case
    // entry: one written in lower case would never match.
    if (entry.match == KeyMatch::kEitherCase) {
      EXPECT_EQ(UpperCase(entry.key), entry.key) << entry.key;
    }
  }
}

TEST(CommandKeysTest, NoKeyCallsTwoCommands) {
  const KeyTable table = CommandKeys();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string key(table[i].key);
    const std::string lower =
        key.size() == 1 ? std::string(1, static_cast<char>(key[0] | 0x20)) : key;
    for (size_t j = i + 1; j < table.size(); ++j) {
      EXPECT_FALSE(Answers(table[j], key)) << "\"" << key << "\" twice";
      EXPECT_FALSE(table[i].match == KeyMatch::kEitherCase && Answers(table[j], lower))
          << "\"" << lower << "\" twice";
    }
  }
}

// What a user sees right after each key of the page view: the page it moves
// to, or the text of what it opens (the write-back's question, the help).
struct KeyEffect {
  const char* name;
  std::string key;
  uint64_t page;  // where the page is then
  int row;        // 0: nothing to read on the screen
  int col;
  std::string text;  // from that cell on
};

TEST(CommandKeysTest, EachKeyReachesItsCommand) {
  const KeyEffect effects[] = {
      {"PgDn", keys::PgDn, 512, 0, 0, ""},
      {"Down", keys::Down, 16, 0, 0, ""},
      {"Right", keys::Right, 1, 0, 0, ""},
      {"End", keys::End, 1536, 0, 0, ""},
      {"F2", keys::F2, 0, 19, 26, "  Zeker weten? Doe dan eerst  "},
      {"F1", keys::F1, 0, 7, 6, "  PgUp/PgDn een page terug"},
  };
  for (const KeyEffect& c : effects) {
    SCOPED_TRACE(c.name);
    test::Session s;
    s.Fixture("f", test::PatternBytes(2048));
    s.console.Type({c.key, "z"});  // the screen is read while "z" waits
    uint64_t page = UINT64_MAX;
    std::string seen;
    s.console.on_wait = [&](int delivered) {
      if (delivered != 1) return;
      page = s.ed.view.PagePosition;
      if (c.row != 0) seen = s.Text(c.row, c.col, static_cast<int>(c.text.size()));
    };
    s.Run("f");
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(seen, c.text);
  }
}

}  // namespace
}  // namespace he
