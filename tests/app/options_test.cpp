// The command line: options before the name or "--", the words that name the file, and the
// texts printed without a terminal.
#include "app/options.h"

#include <gtest/gtest.h>

#include "app/stderr_texts.h"

namespace he {
namespace {

struct OptionsCase {
  const char* what;
  std::vector<std::string_view> words;
  StartAction action;
  bool read_only;
  std::string file_name;
  std::string refused;
};

TEST(OptionsTest, ParsesTheCommandLine) {
  const OptionsCase cases[] = {
      {"no words: no file", {}, StartAction::kEdit, false, "", ""},
      {"words joined by blanks", {"my", "file.bin"}, StartAction::kEdit, false, "my file.bin", ""},
      {"help, short", {"-h"}, StartAction::kShowHelp, false, "", ""},
      {"help, long", {"--help"}, StartAction::kShowHelp, false, "", ""},
      {"help after the name is a name word",
       {"x", "--help"},
       StartAction::kEdit,
       false,
       "x --help",
       ""},
      {"version", {"-V"}, StartAction::kShowVersion, false, "", ""},
      {"help wins over version", {"--version", "-h"}, StartAction::kShowHelp, false, "", ""},
      {"read-only, short", {"-r", "f"}, StartAction::kEdit, true, "f", ""},
      {"read-only, long", {"--read-only", "f"}, StartAction::kEdit, true, "f", ""},
      {"read-only after the name is a name word",
       {"f", "--read-only"},
       StartAction::kEdit,
       false,
       "f --read-only",
       ""},
      {"an option among the name words",
       {"my", "-r", "file"},
       StartAction::kEdit,
       false,
       "my -r file",
       ""},
      {"an unknown option after the name",
       {"f", "--force"},
       StartAction::kEdit,
       false,
       "f --force",
       ""},
      {"-- ends the options", {"--", "-name"}, StartAction::kEdit, false, "-name", ""},
      {"an option, then -- and a dash name",
       {"-r", "--", "-x"},
       StartAction::kEdit,
       true,
       "-x",
       ""},
      {"words after -- are all name",
       {"-r", "--", "--help", "-x"},
       StartAction::kEdit,
       true,
       "--help -x",
       ""},
      {"a second -- is a name word", {"--", "--"}, StartAction::kEdit, false, "--", ""},
      {"-- after the name is a name word",
       {"a", "--", "b"},
       StartAction::kEdit,
       false,
       "a -- b",
       ""},
      {"unknown short option", {"-x", "f"}, StartAction::kRefuse, false, "", "-x"},
      {"unknown long option", {"--force", "f"}, StartAction::kRefuse, false, "", "--force"},
      {"a lone dash is no option", {"-"}, StartAction::kRefuse, false, "", "-"},
      {"options do not combine", {"-rh"}, StartAction::kRefuse, false, "", "-rh"},
      {"a refusal wins over help", {"--help", "-q"}, StartAction::kRefuse, false, "", "-q"},
  };
  for (const OptionsCase& c : cases) {
    const Options o = ParseOptions(c.words);
    EXPECT_EQ(o.action, c.action) << c.what;
    EXPECT_EQ(o.refused_word, c.refused) << c.what;
    if (c.action == StartAction::kRefuse) continue;
    EXPECT_EQ(o.read_only, c.read_only) << c.what;
    EXPECT_EQ(o.file_name, c.file_name) << c.what;
  }
}

TEST(OptionsTest, TextsNameEveryOptionAndTheRefusedWord) {
  const std::string usage = UsageText();
  for (const char* word : {"-r, --read-only", "-h, --help", "-V, --version", "--", "he(1)",
                           "u takes", "100 steps", "r makes", "2A for '*'"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  EXPECT_TRUE(VersionText().starts_with("he "));
  const std::string refusal = RefusalText("-x");
  EXPECT_NE(refusal.find("'-x'"), std::string::npos);
  EXPECT_NE(refusal.find("--help"), std::string::npos);
  EXPECT_EQ(refusal.find('\n'), refusal.size() - 1);  // one line
}

}  // namespace
}  // namespace he
