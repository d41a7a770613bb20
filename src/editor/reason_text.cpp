#include "editor/reason_text.h"

#include <cerrno>
#include <string_view>

namespace he {
namespace {

struct Reason {
  int error;
  std::string_view text;
};

// The errors a user meets with files and disks, in the words they know; the
// rare rest is shown by its number.
constexpr Reason kReasons[] = {
    {EACCES, "geen toegang"},  {EPERM, "geen recht"},     {EROFS, "alleen-lezen"},
    {ENOSPC, "schijf vol"},    {EDQUOT, "quotum vol"},    {EFBIG, "te groot"},
    {EOVERFLOW, "te groot"},   {EIO, "I/O-fout"},         {ENOENT, "ontbreekt"},
    {EISDIR, "is een map"},    {ENOTDIR, "geen map"},     {ENAMETOOLONG, "naam te lang"},
    {EMLINK, "te veel links"}, {ELOOP, "is een link"},    {EBUSY, "in gebruik"},
    {ETXTBSY, "in gebruik"},   {EEXIST, "bestaat al"},    {ENOTEMPTY, "map niet leeg"},
    {EMFILE, "te veel open"},  {ENFILE, "te veel open"},  {ENOMEM, "geheugen op"},
    {ENODATA, "ingekort"},     {EXDEV, "ander volume"},   {ESPIPE, "is een pijp"},
    {ENXIO, "geen apparaat"},  {ENODEV, "geen apparaat"}, {EINVAL, "ongeldig"},
    {EAGAIN, "even bezet"},    {EINTR, "onderbroken"},    {ENOTSUP, "niet mogelijk"},
    {ENOSYS, "niet mogelijk"}, {ESTALE, "NFS verlopen"},  {ETIMEDOUT, "geen antwoord"},
    {EBADF, "niet open"},
};

}  // namespace

std::string ReasonText(int error) {
  for (const Reason& r : kReasons)
    if (r.error == error) return std::string(r.text);
  return "fout " + std::to_string(error);  // errno is below 10,000: fits
}

}  // namespace he
