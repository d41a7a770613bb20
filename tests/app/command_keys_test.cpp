// The main loop's key table: every entry can be reached, and no key can call
// two commands (the later entry would never run).
#include "app/command_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "editor/conversions.h"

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

}  // namespace
}  // namespace he
