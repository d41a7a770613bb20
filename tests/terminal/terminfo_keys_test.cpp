// The keys each common terminal type says it sends, read from the installed
// terminfo database, decode to the editor's key strings.
//
// Where two keys share one sequence the plain key wins: rxvt and the Linux
// console send F11's and F12's own sequences for Shift+F1 and Shift+F2, and
// rxvt sends Ctrl+F11's for Ctrl+Shift+F1; these decode as F11, F12, Ctrl+F11.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>

#include "screen/keys.h"
#include "support/test_helpers.h"
#include "terminal/key_decoder.h"

namespace he {
namespace {

using test::Show;

enum Mod { kNone = 0, kShift = 1, kAlt = 2, kCtrl = 4 };

// Extended codes: alone, Shift, Ctrl, Alt (the grey keys keep their code with Shift).
struct Codes {
  int alone, shift, ctrl, alt;
};
const std::map<std::string, Codes> kKeyCodes = {
    {"F1", {59, 84, 94, 104}},      {"F2", {60, 85, 95, 105}},     {"F3", {61, 86, 96, 106}},
    {"F4", {62, 87, 97, 107}},      {"F5", {63, 88, 98, 108}},     {"F6", {64, 89, 99, 109}},
    {"F7", {65, 90, 100, 110}},     {"F8", {66, 91, 101, 111}},    {"F9", {67, 92, 102, 112}},
    {"F10", {68, 93, 103, 113}},    {"F11", {133, 135, 137, 139}}, {"F12", {134, 136, 138, 140}},
    {"Home", {71, 71, 119, 151}},   {"Up", {72, 72, 141, 152}},    {"PgUp", {73, 73, 132, 153}},
    {"Left", {75, 75, 115, 155}},   {"Right", {77, 77, 116, 157}}, {"End", {79, 79, 117, 159}},
    {"Down", {80, 80, 145, 160}},   {"PgDn", {81, 81, 118, 161}},  {"Insert", {82, 82, 146, 162}},
    {"Delete", {83, 83, 147, 163}},
};

// With several modifiers Alt picks the code, then Ctrl; Shift is reported.
KeyEvent Expected(const std::string& key, int mods) {
  const Codes& c = kKeyCodes.at(key);
  const int code = mods & kAlt ? c.alt : mods & kCtrl ? c.ctrl : mods & kShift ? c.shift : c.alone;
  return {keys::Extended(code), (mods & kShift) != 0};
}

// The plain capabilities every entry may have.
const std::map<std::string, std::string> kPlainCaps = {
    {"kpp", "PgUp"},     {"knp", "PgDn"},     {"khome", "Home"}, {"kend", "End"},
    {"kcuu1", "Up"},     {"kcud1", "Down"},   {"kcub1", "Left"}, {"kcuf1", "Right"},
    {"kdch1", "Delete"}, {"kich1", "Insert"},
};

// The extended names of the cursor block with modifiers: kUP, kUP3 .. kUP7.
const std::map<std::string, std::string> kModifiedCaps = {
    {"kDC", "Delete"}, {"kEND", "End"},  {"kHOM", "Home"},  {"kIC", "Insert"}, {"kLFT", "Left"},
    {"kNXT", "PgDn"},  {"kPRV", "PgUp"}, {"kRIT", "Right"}, {"kUP", "Up"},     {"kDN", "Down"},
};
const std::map<std::string, int> kModifierSuffixes = {{"", kShift},          {"3", kAlt},
                                                      {"4", kAlt | kShift},  {"5", kCtrl},
                                                      {"6", kCtrl | kShift}, {"7", kCtrl | kAlt}};

// Terminfo string escapes: \E, ^X, \ooo and the backslash letters.
std::string Unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '^' && i + 1 < v.size()) {
      ++i;
      out += v[i] == '?' ? '\x7f' : static_cast<char>(v[i] & 0x1f);
    } else if (v[i] == '\\' && i + 1 < v.size()) {
      const char e = v[++i];
      static const std::map<char, char> kEscapes = {
          {'E', '\x1b'}, {'e', '\x1b'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
          {'b', '\b'},   {'f', '\f'},   {'s', ' '},  {'l', '\n'}, {'^', '^'},
          {'\\', '\\'},  {',', ','},    {':', ':'}};
      if (auto it = kEscapes.find(e); it != kEscapes.end()) {
        out += it->second;
      } else if (e >= '0' && e <= '7') {
        int n = 0, k = 0;
        for (; k < 3 && i < v.size() && v[i] >= '0' && v[i] <= '7'; ++k, ++i)
          n = n * 8 + (v[i] - '0');
        --i;
        out += static_cast<char>(n == 0 ? 0x80 : n);
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

// The string capabilities of an installed entry, or nothing when it is missing.
std::optional<std::map<std::string, std::string>> ReadEntry(const std::string& name) {
  const std::string cmd = "infocmp -1 -x " + name + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::map<std::string, std::string> caps;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
    const size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos || start == 0) continue;  // the entry's name line
    const size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    caps[s.substr(start, eq - start)] = Unescape(s.substr(eq + 1));
  }
  if (pclose(p) != 0 || caps.empty()) return std::nullopt;
  return caps;
}

std::optional<KeyEvent> DecodeOne(const std::string& bytes) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  d.Feed(bytes, 1.0, out);
  d.Timeout(2.0, out);
  if (out.size() != 1) return std::nullopt;
  return out[0];
}

// kf13 and up: xterm-style entries number them by modifier groups of twelve;
// the VT220 family (rxvt, Linux console) calls Shift+F3..F10 F13..F20.
std::optional<KeyEvent> ExpectedFunctionKey(int n, bool xterm_style) {
  if (n <= 12) return Expected("F" + std::to_string(n), kNone);
  if (xterm_style) {
    static constexpr int kGroups[] = {kShift, kCtrl, kCtrl | kShift, kAlt, kAlt | kShift};
    const int group = (n - 1) / 12 - 1;
    if (group >= 5) return std::nullopt;
    return Expected("F" + std::to_string((n - 1) % 12 + 1), kGroups[group]);
  }
  if (n <= 20) return Expected("F" + std::to_string(n - 10), kShift);
  return std::nullopt;
}

class TerminfoKeysTest : public testing::TestWithParam<const char*> {};

TEST_P(TerminfoKeysTest, EveryKeyTheEntryNamesDecodes) {
  const auto caps = ReadEntry(GetParam());
  if (!caps) GTEST_SKIP() << "terminfo entry " << GetParam() << " is not installed";
  const bool xterm_style = caps->count("kf13") && caps->at("kf13").rfind("\x1b[1;2", 0) == 0;
  int checked = 0;
  auto check = [&](const std::string& cap, const KeyEvent& want) {
    const auto it = caps->find(cap);
    if (it == caps->end()) return;
    ++checked;
    const auto got = DecodeOne(it->second);
    ASSERT_TRUE(got) << cap << "=" << Show(it->second) << " gave no single key";
    EXPECT_EQ(Show(got->text), Show(want.text)) << cap << "=" << Show(it->second);
    EXPECT_EQ(got->shift, want.shift) << cap << "=" << Show(it->second);
  };
  for (const auto& [cap, key] : kPlainCaps) check(cap, Expected(key, kNone));
  for (const auto& [base, key] : kModifiedCaps) {
    for (const auto& [suffix, mods] : kModifierSuffixes) {
      if (mods) check(base + suffix, Expected(key, mods));
    }
  }
  for (int n = 1; n <= 63; ++n) {
    const std::string cap = "kf" + std::to_string(n);
    if (auto want = ExpectedFunctionKey(n, xterm_style)) {
      check(cap, *want);
    } else {
      EXPECT_EQ(caps->count(cap), 0u) << cap << " is not covered by this test";
    }
  }
  check("kbs", {keys::Backspace, false});
  check("kcbt", {keys::Extended(15), true});
  EXPECT_GE(checked, 20) << "the entry was read";
}

INSTANTIATE_TEST_SUITE_P(Entries, TerminfoKeysTest,
                         testing::Values("xterm-256color", "tmux-256color", "screen-256color",
                                         "linux", "rxvt-unicode-256color", "vt220"),
                         [](const auto& instance) {
                           std::string n = instance.param;
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace he
