// The command line: options before "--", the words that name the file, and the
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
      {"help, long, with a name", {"x", "--help"}, StartAction::kShowHelp, false, "x", ""},
      {"version", {"-V"}, StartAction::kShowVersion, false, "", ""},
      {"help wins over version", {"--version", "-h"}, StartAction::kShowHelp, false, "", ""},
      {"read-only, short", {"-r", "f"}, StartAction::kEdit, true, "f", ""},
      {"read-only, long, after the name", {"f", "--read-only"}, StartAction::kEdit, true, "f", ""},
      {"-- ends the options", {"--", "-name"}, StartAction::kEdit, false, "-name", ""},
      {"words after -- are all name",
       {"-r", "--", "--help", "-x"},
       StartAction::kEdit,
       true,
       "--help -x",
       ""},
      {"a second -- is a name word", {"--", "--"}, StartAction::kEdit, false, "--", ""},
      {"unknown short option", {"-x", "f"}, StartAction::kRefuse, false, "", "-x"},
      {"unknown long option", {"f", "--force"}, StartAction::kRefuse, false, "", "--force"},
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
  for (const char* word : {"-r, --read-only", "-h, --help", "-V, --version", "--", "he(1)"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  EXPECT_TRUE(VersionText().starts_with("he "));
  const std::string refusal = RefusalText("-x");
  EXPECT_NE(refusal.find("'-x'"), std::string::npos);
  EXPECT_NE(refusal.find("--help"), std::string::npos);
  EXPECT_EQ(refusal.find('\n'), refusal.size() - 1);  // one line
}

}  // namespace
}  // namespace he
