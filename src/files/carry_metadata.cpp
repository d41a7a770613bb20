// Owner, mode, ACLs, extended attributes and inode flags of a rebuild
// (files/carry_metadata.h).
#include "files/carry_metadata.h"

#include <linux/fs.h>

#include <cerrno>
#include <iterator>
#include <string_view>
#include <vector>

#include "files/file_layer.h"

namespace he {

namespace {

constexpr mode_t kModeBits = 07777;
constexpr const char* kAccessAcl = "system.posix_acl_access";

const FileLayer& Sys() {
  return ActiveFileLayer();
}

// ---- Inode flags --------------------------------------------------------------

// The flags of chattr that an owner may carry and that say how the file is to
// be kept: synchronous, no dump, no access time, compression, secure deletion,
// undeletable, data journalling, no tail merging, no copy on write, DAX and
// the rest a file system lets a file carry. Immutable and append-only never
// reach a rebuild (such a file opens for reading only); what the file system
// keeps by itself (extents, inline data, encryption, verity) is not carried.
constexpr unsigned kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                   FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL |
                                   FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_TOPDIR_FL | FS_NOCOW_FL |
                                   FS_DAX_FL | FS_PROJINHERIT_FL;
// No copy on write takes effect only on a file still empty: carried first.
constexpr unsigned kFlagsOfAnEmptyFile = FS_NOCOW_FL;

// EOPNOTSUPP is ENOTSUP on Linux: one test covers both.
static_assert(EOPNOTSUPP == ENOTSUP);
bool NoFlagSupport(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL;
}

// The file's flags; none where the file system keeps none.
bool ReadFlags(int fd, unsigned& flags) {
  int value = 0;
  flags = 0;
  if (Sys().ioctl(fd, FS_IOC_GETFLAGS, &value) == 0) {
    flags = static_cast<unsigned>(value);
    return true;
  }
  return NoFlagSupport(errno);
}

// Gives `to` the flags of `from` within `mask`; refused when one cannot be
// set, or the file system drops it without a word.
FileOutcome CarryInodeFlags(int from, int to, unsigned mask, const std::string& path) {
  unsigned old_flags = 0, new_flags = 0;
  if (!ReadFlags(from, old_flags) || !ReadFlags(to, new_flags))
    return FileFailure(FileStep::kInodeFlags, errno, path);
  const unsigned wanted = old_flags & mask;
  const unsigned target = (new_flags & ~mask) | wanted;
  if (target == new_flags) return {};
  int value = static_cast<int>(target);
  if (Sys().ioctl(to, FS_IOC_SETFLAGS, &value) != 0)
    return FileFailure(FileStep::kInodeFlags, NoFlagSupport(errno) ? EOPNOTSUPP : errno, path);
  // Read back: a file system may drop a flag without a word. A read that
  // fails says its own reason.
  if (!ReadFlags(to, new_flags)) return FileFailure(FileStep::kInodeFlags, errno, path);
  if ((new_flags & mask) != wanted) return FileFailure(FileStep::kInodeFlags, EOPNOTSUPP, path);
  return {};
}

// ---- Owner, mode, ACLs and extended attributes ------------------------------

// What a failure to carry an attribute over means, by the start of its name.
// Only a privileged process may set trusted.*; one that may not read them
// never sees them listed either.
struct AttributeRule {
  std::string_view prefix;
  FileStep step;
  bool required;
};

constexpr AttributeRule kAttributeRules[] = {
    {"system.posix_acl_", FileStep::kAttributes, true},
    {"trusted.", FileStep::kExtendedAttributes, false},
    {"", FileStep::kExtendedAttributes, true},  // user.*, security.* and any other
};

const AttributeRule& RuleFor(std::string_view name) {
  for (const AttributeRule& rule : kAttributeRules)
    if (name.starts_with(rule.prefix)) return rule;
  return kAttributeRules[std::size(kAttributeRules) - 1];
}

bool NoAttributeSupport(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP;
}

// Fills `out` by a query that is first asked for its size; retries when the
// value grew in between.
template <typename Query>
bool ReadSized(Query query, std::string& out) {
  for (;;) {
    const ssize_t size = query(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    const ssize_t got = query(out.data(), out.size());
    if (got >= 0) return out.resize(static_cast<size_t>(got)), true;
    if (errno != ERANGE) return false;
  }
}

// The names of the file's extended attributes; none where it has no support.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  std::string list;
  if (!ReadSized([fd](char* p, size_t n) { return Sys().flistxattr(fd, p, n); }, list))
    return NoAttributeSupport(errno);
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    names.push_back(list.substr(start, end - start));
    start = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

class AttributeCarrier {
 public:
  AttributeCarrier(int from, int to, const struct stat& old, const std::string& path)
      : from_(from), to_(to), old_(old), path_(path) {}

  // The owner first (a change of owner clears set-id bits and file
  // capabilities), then the attributes, the mode last: it sets the ACL's mask
  // to the very bits the old ACL gave, so that the order cannot narrow it.
  FileOutcome Carry() {
    if (FileOutcome failed = CarryOwner(); !failed) return failed;
    if (FileOutcome failed = CarryExtendedAttributes(); !failed) return failed;
    if (FileOutcome failed = DropInheritedAcl(); !failed) return failed;
    if (Sys().fchmod(to_, old_.st_mode & kModeBits) != 0)
      return FileFailure(FileStep::kAttributes, errno, path_);
    // After the copy: a synchronous file would make every copied block wait.
    if (FileOutcome failed = CarryInodeFlags(from_, to_, kCarriedFlags, path_); !failed)
      return failed;
    return CheckCarried();
  }

 private:
  FileOutcome CarryOwner() {
    struct stat now = {};
    if (Sys().fstat(to_, &now) != 0) return FileFailure(FileStep::kOwner, errno, path_);
    if (now.st_uid == old_.st_uid && now.st_gid == old_.st_gid) return {};
    if (Sys().fchown(to_, old_.st_uid, old_.st_gid) != 0)
      return FileFailure(FileStep::kOwner, errno, path_);
    return {};
  }

  FileOutcome CarryExtendedAttributes() {
    std::vector<std::string> names;
    if (!ListAttributes(from_, names))
      return FileFailure(FileStep::kExtendedAttributes, errno, path_);
    for (const std::string& name : names) {
      if (name == kAccessAcl) had_acl_ = true;
      if (FileOutcome failed = CarryAttribute(name); !failed) return failed;
    }
    return {};
  }

  FileOutcome CarryAttribute(const std::string& name) {
    const AttributeRule& rule = RuleFor(name);
    std::string value;
    const auto query = [&](char* p, size_t n) {
      return Sys().fgetxattr(from_, name.c_str(), p, n);
    };
    if (!ReadSized(query, value)) {
      if (errno == ENODATA) return {};  // removed meanwhile; the final check sees the change
      return FileFailure(rule.step, errno, path_);
    }
    // A value the new file already has (a security label given by policy, say)
    // needs no permission to keep.
    std::string present;
    const auto query_new = [&](char* p, size_t n) {
      return Sys().fgetxattr(to_, name.c_str(), p, n);
    };
    if (ReadSized(query_new, present) && present == value) return {};
    if (Sys().fsetxattr(to_, name.c_str(), value.data(), value.size(), 0) == 0) return {};
    if (!rule.required && (errno == EPERM || errno == EACCES)) return {};
    return FileFailure(rule.step, errno, path_);
  }

  // A default ACL of the directory gave the new file an ACL the old one never had.
  FileOutcome DropInheritedAcl() {
    if (had_acl_ || Sys().fremovexattr(to_, kAccessAcl) == 0) return {};
    if (errno == ENODATA || NoAttributeSupport(errno)) return {};
    return FileFailure(FileStep::kAttributes, errno, path_);
  }

  // The kernel drops a set-group-id bit it will not grant without a word.
  FileOutcome CheckCarried() {
    struct stat now = {};
    if (Sys().fstat(to_, &now) != 0) return FileFailure(FileStep::kAttributes, errno, path_);
    if (now.st_uid != old_.st_uid || now.st_gid != old_.st_gid)
      return FileFailure(FileStep::kOwner, EPERM, path_);
    if ((now.st_mode & kModeBits) != (old_.st_mode & kModeBits))
      return FileFailure(FileStep::kAttributes, EPERM, path_);
    return {};
  }

  const int from_, to_;
  const struct stat& old_;
  const std::string& path_;
  bool had_acl_ = false;
};

}  // namespace

FileOutcome CarryFlagsOfAnEmptyFile(int from, int to, const std::string& path) {
  return CarryInodeFlags(from, to, kFlagsOfAnEmptyFile, path);
}

FileOutcome CarryMetadata(int from, int to, const struct stat& old, const std::string& path) {
  return AttributeCarrier(from, to, old, path).Carry();
}

}  // namespace he
