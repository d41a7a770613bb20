// The Dutch words for system errors: the ones a user meets are named, each
// cause in words of its own, and every reason, named or numbered, fits the
// room the messages give it.
#include "editor/reason_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace he {
namespace {

// The errors a user meets with files and disks.
constexpr int kUserErrors[] = {EACCES, EROFS,        ENOSPC, EDQUOT, EFBIG,   EIO,    ENOENT,
                               EISDIR, ENAMETOOLONG, EMLINK, EBUSY,  ETXTBSY, ESPIPE, ENOTEMPTY};

// Errors that tell the user the same thing share their words.
bool SameCause(int a, int b) {
  const auto busy = [](int e) { return e == EBUSY || e == ETXTBSY; };
  return a == b || (busy(a) && busy(b));
}

// Each is named, not numbered, and no two causes read alike: a word dropped
// from the table or pasted onto the wrong error shows here.
TEST(ReasonTextTest, TheErrorsAUserMeetsHaveWordsOfTheirOwn) {
  for (int error : kUserErrors) {
    EXPECT_NE(ReasonText(error), "fout " + std::to_string(error)) << error;
    for (int other : kUserErrors) {
      if (SameCause(error, other)) continue;
      EXPECT_NE(ReasonText(error), ReasonText(other)) << error << " " << other;
    }
  }
}

TEST(ReasonTextTest, EveryReasonFits) {
  for (int error = 0; error < 10000; ++error)
    EXPECT_LE(ReasonText(error).size(), kMaxReasonLength) << error;
  EXPECT_EQ(ReasonText(EHWPOISON), "fout " + std::to_string(EHWPOISON));
}

}  // namespace
}  // namespace he
