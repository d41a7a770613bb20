// The Dutch words for system errors: the ones a user meets are named, and
// every reason, named or numbered, fits the room the messages give it.
#include "editor/reason_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace he {
namespace {

struct Named {
  int error;
  const char* text;
};

constexpr Named kUserErrors[] = {
    {EACCES, "geen toegang"},  {EROFS, "alleen-lezen"},      {ENOSPC, "schijf vol"},
    {EDQUOT, "quotum vol"},    {EFBIG, "te groot"},          {EIO, "I/O-fout"},
    {ENOENT, "ontbreekt"},     {EISDIR, "is een map"},       {ENAMETOOLONG, "naam te lang"},
    {EMLINK, "te veel links"}, {EBUSY, "in gebruik"},        {ETXTBSY, "in gebruik"},
    {ESPIPE, "is een pijp"},   {ENOTEMPTY, "map niet leeg"},
};

TEST(ReasonTextTest, TheErrorsAUserMeetsAreNamed) {
  for (const Named& n : kUserErrors) EXPECT_EQ(ReasonText(n.error), n.text) << n.error;
}

TEST(ReasonTextTest, EveryReasonFits) {
  for (int error = 0; error < 10000; ++error)
    EXPECT_LE(ReasonText(error).size(), kMaxReasonLength) << error;
  EXPECT_EQ(ReasonText(EHWPOISON), "fout " + std::to_string(EHWPOISON));
}

}  // namespace
}  // namespace he
