// Small helpers shared by several test files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "files/file_layer.h"
#include "files/file_services.h"
#include "screen/keys.h"

namespace he::test {

inline constexpr size_t kMiB = size_t{1} << 20;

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

// A parameterised case's name in the test list, made of words so that it
// stays the same from build to build: the description's words run together,
// each capitalised ("delete past the end" becomes DeletePastTheEnd).
inline std::string CaseName(std::string_view description) {
  std::string name;
  bool word_start = true;
  for (unsigned char c : description) {
    if (!std::isalnum(c)) {
      word_start = true;
      continue;
    }
    name += static_cast<char>(word_start ? std::toupper(c) : c);
    word_start = false;
  }
  return name.empty() ? "Empty" : name;
}

// Typed text spelled for a case name: letters and digits as they are, the
// few other characters a prompt is given by their names.
inline std::string SpelledName(std::string_view typed) {
  static constexpr struct {
    char c;
    const char* word;
  } kSpelled[] = {{' ', "Blank"}, {'&', "Amp"}, {'.', "Point"}, {'-', "Minus"}, {'+', "Plus"}};
  std::string name;
  for (char c : typed) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
      continue;
    }
    std::string word = "Char" + std::to_string(static_cast<unsigned char>(c));
    for (const auto& s : kSpelled)
      if (s.c == c) word = s.word;
    name += word;
  }
  return name.empty() ? "Empty" : name;
}

// A key string's name for a case name: the keys' own names, a letter or
// digit as itself.
inline std::string KeyName(const std::string& key) {
  const struct {
    const std::string& key;
    const char* name;
  } kNames[] = {
      {keys::F1, "F1"},         {keys::F2, "F2"},         {keys::F3, "F3"},
      {keys::F9, "F9"},         {keys::F10, "F10"},       {keys::Home, "Home"},
      {keys::Up, "Up"},         {keys::PgUp, "PgUp"},     {keys::Left, "Left"},
      {keys::Right, "Right"},   {keys::End, "End"},       {keys::Down, "Down"},
      {keys::PgDn, "PgDn"},     {keys::Delete, "Delete"}, {keys::Enter, "Enter"},
      {keys::Escape, "Escape"}, {keys::Tab, "Tab"},       {keys::Backspace, "Backspace"},
  };
  for (const auto& n : kNames)
    if (n.key == key) return n.name;
  return "Key" + SpelledName(key);
}

// Puts a room's seam (the table of calls Active() hands out) back as it was
// at the end of a test.
template <typename Layer, Layer& (*Active)()>
class SeamGuard {
 public:
  SeamGuard() : saved_(Active()) {}
  ~SeamGuard() { Active() = saved_; }
  SeamGuard(const SeamGuard&) = delete;
  SeamGuard& operator=(const SeamGuard&) = delete;

 private:
  Layer saved_;
};

// Restores the real system calls of the files room at the end of a test.
using LayerGuard = SeamGuard<FileLayer, ActiveFileLayer>;

// The real system calls of the files room, which a test's fake calls on to.
inline const FileLayer& Real() {
  return SystemFileLayer();
}

// The file system has no O_TMPFILE: the rebuild falls back on a fresh name.
inline int OpenWithoutTmpFile(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
  return Real().open(path, flags, mode);
}

// The status of `path` itself (a link is not followed); a failure fails the test.
inline struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names in a directory, to see that nothing was left or lost.
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

// The text without its trailing blanks.
inline std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Bytes that never repeat within the file's length: a run put back at a
// wrong offset cannot look right by chance, as a pattern with a short period
// would.
inline std::string Unrepeating(size_t n) {
  std::string bytes(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& b : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<char>(x >> 56);
  }
  return bytes;
}

}  // namespace he::test
