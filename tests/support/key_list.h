// Key scripts built from pieces: runs of one key joined with +.
#pragma once

#include <string>
#include <vector>

namespace he::test {

using KeyList = std::vector<std::string>;

inline KeyList Repeat(const std::string& key, int times) {
  return KeyList(times, key);
}

inline KeyList operator+(KeyList a, const KeyList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace he::test
