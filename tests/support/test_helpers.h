// Small helpers shared by several test files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "files/file_layer.h"
#include "files/file_services.h"

namespace he::test {

// Bytes as readable text for failure messages: controls as \xNN.
inline std::string Show(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    r += buf;
  }
  return r;
}

// Names each case of a parameterised test by its table row's `name` field.
struct ByCaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& row) const {
    return std::string(row.param.name);
  }
};

// Restores the real system calls of the files room at the end of a test.
class LayerGuard {
 public:
  LayerGuard() : saved_(ActiveFileLayer()) {}
  ~LayerGuard() { ActiveFileLayer() = saved_; }
  LayerGuard(const LayerGuard&) = delete;
  LayerGuard& operator=(const LayerGuard&) = delete;

 private:
  FileLayer saved_;
};

}  // namespace he::test
