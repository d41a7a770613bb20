// The one result type: success and failure tell apart whatever the error type,
// and a failure keeps why, as every room's callers read it.
#include "base/outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace he {
namespace {

struct Why {
  int step = 0;
  std::string detail;
};

Outcome<Why> Do(bool fail) {
  if (fail) return Why{3, "disk"};
  return {};
}

TEST(OutcomeTest, SuccessIsTrueAndAFailureKeepsWhy) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failure" : "success");
    const Outcome<Why> outcome = Do(fail);
    EXPECT_EQ(outcome.ok(), !fail);
    EXPECT_EQ(static_cast<bool>(outcome), !fail);
    EXPECT_EQ(outcome.error().step, fail ? 3 : 0);
    EXPECT_EQ(outcome.error().detail, fail ? "disk" : "");
  }
}

// An error value that reads like nothing went wrong is still a failure: what
// failed is said by being an error, not by its contents.
TEST(OutcomeTest, AnEmptyErrorIsStillAFailure) {
  const Outcome<Why> outcome = Why{};
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome);
}

}  // namespace
}  // namespace he
