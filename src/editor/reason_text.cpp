#include "editor/reason_text.h"

#include <cerrno>
#include <string_view>

namespace he {
namespace {

struct Reason {
  int error;
  std::string_view text;
};

constexpr Reason kReasons[] = {
    {ENOSPC, "schijf vol"},   {EDQUOT, "quotum vol"},         {EFBIG, "te groot"},
    {EACCES, "geen toegang"}, {EPERM, "geen recht"},          {EROFS, "alleen lezen"},
    {EIO, "I/O-fout"},        {EEXIST, "bestaat al"},         {ELOOP, "is een link"},
    {ENOENT, "ontbreekt"},    {EISDIR, "is een map"},         {ETXTBSY, "in gebruik"},
    {EBUSY, "in gebruik"},    {ENAMETOOLONG, "naam te lang"}, {EMFILE, "te veel open"},
    {ENFILE, "te veel open"}, {ENOMEM, "geheugen op"},        {ENODATA, "ingekort"},
    {EXDEV, "ander volume"},  {ENOTDIR, "geen map"},          {EOPNOTSUPP, "onmogelijk"},
};

constexpr bool ReasonsFit() {
  for (const Reason& r : kReasons)
    if (r.text.size() > kMaxReasonLength) return false;
  return true;
}
static_assert(ReasonsFit(), "a reason must fit the status area");

}  // namespace

std::string ReasonText(int error) {
  for (const Reason& r : kReasons)
    if (r.error == error) return std::string(r.text);
  return "fout " + std::to_string(error);  // errno is below 10,000: fits
}

}  // namespace he
