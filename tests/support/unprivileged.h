// Runs the enclosed work as an unprivileged user when the tests run as root,
// who would otherwise open a file of mode 0444 for writing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace he::test {

class UnprivilegedWhileAlive {
 public:
  explicit UnprivilegedWhileAlive(const std::string& dir) : active_(geteuid() == 0) {
    if (!active_) return;
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(setegid(kNobody), 0);
    EXPECT_EQ(seteuid(kNobody), 0);
  }
  ~UnprivilegedWhileAlive() {
    if (!active_) return;
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }
  UnprivilegedWhileAlive(const UnprivilegedWhileAlive&) = delete;
  UnprivilegedWhileAlive& operator=(const UnprivilegedWhileAlive&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_;
};

}  // namespace he::test
