// What the program writes on standard error: one line each, starting with
// "he: ", Dutch, and the system's own words only inside the "(systeem: ...)"
// detail of a reason.
#include "app/stderr_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace he {
namespace {

// The text without its "(systeem: ...)" detail.
std::string WithoutDetail(const std::string& text) {
  const size_t at = text.find(" (systeem: ");
  if (at == std::string::npos) return text;
  const size_t end = text.find(')', at);
  return text.substr(0, at) + text.substr(end + 1);
}

TEST(StderrTextsTest, OneDutchLineWithTheSystemsWordsOnlyAsDetail) {
  struct Case {
    const char* what;
    std::string text;
    int error;  // whose system words may appear, in the detail only; 0: none
  };
  const Case cases[] = {
      {"an unknown option", RefusalText("-x"), 0},
      {"no terminal", NoTerminalText(), 0},
      {"no memory at the start", std::string(kNoMemoryAtStartText), 0},
      {"no wake-up pipe", TerminalFailedText({TerminalStep::kWakePipe, EMFILE}), EMFILE},
      {"settings unreadable", TerminalFailedText({TerminalStep::kReadSettings, ENOTTY}), ENOTTY},
      {"no raw mode", TerminalFailedText({TerminalStep::kRawMode, EIO}), EIO},
      {"an unknown step", TerminalFailedText({TerminalStep::kNone, EINVAL}), EINVAL},
      {"output not written", OutputFailedText(ENOSPC), 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.text.starts_with("he: ")) << c.what << ": " << c.text;
    EXPECT_EQ(c.text.find('\n'), c.text.size() - 1) << c.what << ": " << c.text;
    if (c.error == 0) continue;
    const std::string system = std::strerror(c.error);
    EXPECT_NE(c.text.find("(systeem: " + system + ")"), std::string::npos) << c.what;
    EXPECT_EQ(WithoutDetail(c.text).find(system), std::string::npos) << c.what << ": " << c.text;
  }
  // The Dutch reason stands before the detail.
  EXPECT_EQ(WithoutDetail(TerminalFailedText({TerminalStep::kWakePipe, EMFILE})),
            "he: de venstergrootte is niet te volgen: te veel open\n");
  EXPECT_NE(RefusalText("-x").find("'-x'"), std::string::npos);
}

}  // namespace
}  // namespace he
