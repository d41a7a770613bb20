// A seeded random driver: long random key streams, commands and their answers
// included, on small random files. After every pass of the main loop the file
// on disk is compared with a model built straight from the editor's rules for
// the commands that change it (page write with its n, truncation, delete,
// insert); every other key must leave the file alone.
//
// HE_FUZZ_SECONDS sets the time budget (default 4), HE_FUZZ_SEED the first seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/session.h"

namespace he {
namespace {

using test::Session;

// What the write-back and the restructuring commands see when their key arrives.
struct PassState {
  uint64_t page_position = 0;
  std::string page_buffer;
  int attr_first_byte = 0;
  int edit_session_flag = 0;
  int32_t edit_extent = 0;
  int last_byte_reached = 0;
  int32_t truncate_offset = kNoTruncation;
  uint64_t truncate_page = 0;
  int hex_mode = 1;
  std::string file;
};

// Bytes at [offset, offset + bytes.size()) replaced, with a zero gap.
void WriteInto(std::string& file, uint64_t offset, std::string_view bytes) {
  if (bytes.empty()) return;  // a write of nothing does not lengthen the file
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

std::string ModelWriteBack(const PassState& s) {
  std::string file = s.file;
  const bool allowed = s.attr_first_byte == kAttrInFile ||
                       (s.attr_first_byte == kAttrBeyondEnd && s.edit_session_flag == 1);
  if (!allowed) return file;
  if (s.truncate_offset >= 0) {
    file.resize(s.truncate_page + static_cast<uint64_t>(s.truncate_offset), '\0');
    return file;
  }
  const int64_t f = static_cast<int64_t>(file.size()) - static_cast<int64_t>(s.page_position);
  int64_t n;
  if (f >= kPageSize) {
    n = kPageSize;
  } else if (f >= 1 && s.edit_extent < f) {
    n = f;
  } else {
    n = s.edit_extent + s.last_byte_reached;
  }
  WriteInto(file, s.page_position,
            std::string_view(s.page_buffer).substr(0, static_cast<size_t>(n)));
  return file;
}

std::string ModelRestructure(const PassState& s, bool insert, const std::string& answer) {
  const double value = ParseNumber(s.hex_mode == 1 ? "&h" + answer : answer);
  uint64_t count = 0;
  if (!RoundToUnsigned(value, count)) return s.file;
  const uint64_t p = s.page_position;
  const uint64_t l = s.file.size();
  std::string file = s.file.substr(0, std::min(p, l));
  file.resize(p, '\0');
  if (!insert && p + count < l) file += s.file.substr(p + count);
  if (insert && p < l) file += std::string(count, '\0') + s.file.substr(p);
  return file;
}

class KeyStream {
 public:
  explicit KeyStream(uint32_t seed) : rng_(seed) {}

  void Generate(test::ScriptedConsole& console, int passes) {
    for (int i = 0; i < passes; ++i) OnePass(console);
  }

 private:
  int Roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <size_t N>
  const std::string& Pick(const std::array<std::string, N>& from) {
    return from[static_cast<size_t>(Roll(static_cast<int>(N)))];
  }
  // Any byte, controls included, but none that would start a command whose
  // answer the stream does not choose (another file, a far address, a huge count).
  std::string AnyByte() {
    const char b = static_cast<char>(Roll(256));
    return std::string(1, std::string_view("oOvVtTiI").find(b) == std::string_view::npos ? b : 'z');
  }
  std::string HexDigit() { return std::string(1, "0123456789abcdefABCDEF"[Roll(22)]); }

  // A typed answer of up to max_digits digits. Numbers that place the page or
  // size a change leave out d and e, which decimal mode reads as an exponent:
  // "9e9" would make a sparse file of gigabytes that the model cannot hold.
  void Answer(test::ScriptedConsole& c, int max_digits, bool number = false) {
    const int n = Roll(max_digits + 1);
    for (int i = 0; i < n; ++i) {
      std::string digit = HexDigit();
      if (number && std::string_view("dDeE").find(digit[0]) != std::string_view::npos) digit = "c";
      c.Type(Roll(10) == 0 ? Pick(kLineKeys) : digit);
    }
    c.Type(keys::Enter);
  }

  void EditSession(test::ScriptedConsole& c) {
    c.Type(Roll(2) ? "e" : "E");
    const int n = Roll(60);
    for (int i = 0; i < n; ++i) {
      switch (Roll(6)) {
        case 0:
          c.Type(Pick(kArrows));
          break;
        case 1:
          c.Type(Roll(2) ? keys::Tab : keys::Backspace);
          break;
        case 2:
          c.Type(AnyByte());
          break;
        default:
          c.Type(HexDigit());
          break;
      }
    }
    c.Type(Roll(4) ? keys::Enter : keys::Escape);
  }

  void Confirmation(test::ScriptedConsole& c) {
    c.Type(keys::F2);
    switch (Roll(6)) {
      case 0:
        c.Type("J");  // without Shift: no confirmation
        c.Type("A", true);
        break;
      case 1:
        c.TypeShifted("J");
        c.Type(Roll(2) ? "a" : keys::Escape);
        break;
      default:
        c.TypeShifted("J");
        c.TypeShifted("A");
        break;
    }
  }

  void Search(test::ScriptedConsole& c) {
    c.Type(Pick(kSearchKeys));
    if (Roll(5) == 0) {
      c.Type("-");
      c.Type(keys::Enter);
    }
    Answer(c, 6);
    const int continues = Roll(3);
    for (int i = 0; i < continues; ++i) c.Type(keys::F3);
    c.Type(Pick(kArrows));  // used up by a shown hit, or a movement
  }

  void OnePass(test::ScriptedConsole& c) {
    const int r = Roll(100);
    if (r < 30) return c.Type(Pick(kMoves));
    if (r < 50) return EditSession(c);
    if (r < 63) return Confirmation(c);
    if (r < 71) {
      c.Type(Pick(kRestructureKeys));
      return Answer(c, 3, true);
    }
    if (r < 75) {
      c.Type("i");
      return Answer(c, 3, true);
    }
    if (r < 78) return c.Type("q");
    if (r < 83) return c.Type(Roll(2) ? keys::F9 : keys::F10);
    if (r < 91) return Search(c);
    if (r < 94) {
      c.Type(keys::F1);
      return c.Type(Pick(kMoves));
    }
    if (r < 96) {
      c.Type("x");
      c.Type(Roll(3) ? "*" : HexDigit());
      return c.Type(keys::Enter);
    }
    if (r < 97) return c.Type(keys::Escape);
    c.Type(AnyByte());
  }

  inline static const std::array<std::string, 8> kMoves = {
      keys::PgUp, keys::PgDn, keys::Up, keys::Down, keys::Left, keys::Right, keys::Home, keys::End};
  inline static const std::array<std::string, 4> kArrows = {keys::Up, keys::Down, keys::Left,
                                                            keys::Right};
  inline static const std::array<std::string, 4> kSearchKeys = {"A", "a", "H", "h"};
  inline static const std::array<std::string, 4> kRestructureKeys = {"v", "V", "t", "T"};
  inline static const std::array<std::string, 6> kLineKeys = {
      keys::Left, keys::Backspace, keys::Home, keys::Delete, keys::Escape, " "};
  std::mt19937 rng_;
};

struct Totals {
  long keys = 0;
  long passes = 0;
  long file_changes = 0;
  long commands_checked = 0;
};

std::string RandomFile(std::mt19937& rng) {
  static const size_t kSizes[] = {0, 1, 100, 511, 512, 513, 1000, 1030, 2000};
  const size_t size = rng() % 3 == 0 ? rng() % 3000 : kSizes[rng() % std::size(kSizes)];
  std::string bytes(size, '\0');
  const int flavour = static_cast<int>(rng() % 3);
  for (auto& b : bytes)
    b = static_cast<char>(flavour == 0   ? rng()
                          : flavour == 1 ? "Aa*\0 "[rng() % 5]
                                         : 'A' + rng() % 3);
  return bytes;
}

// Plays one session; returns false (with a message) on the first difference.
void PlaySession(uint32_t seed, Totals& totals) {
  std::mt19937 rng(seed);
  Session s;
  std::string model = RandomFile(rng);
  s.Fixture("f", model);
  KeyStream(seed).Generate(s.console, 120);
  totals.keys += static_cast<long>(s.console.KeysLeft());

  PassState state;
  int pass_first_key = 0;
  s.console.on_wait = [&](int delivered) {
    if (delivered != pass_first_key) return;
    state.page_position = s.ed.view.PagePosition;
    state.page_buffer = s.ed.view.PageBuffer;
    state.attr_first_byte = s.AttrAt(4, 15);
    state.edit_session_flag = s.ed.edit.EditSessionFlag;
    state.edit_extent = s.ed.edit.EditExtent;
    state.last_byte_reached = s.ed.edit.LastByteReached;
    state.truncate_offset = s.ed.mark.TruncateOffset;
    state.truncate_page = s.ed.mark.TruncatePagePosition;
    state.hex_mode = s.ed.view.HexAddressMode;
    state.file = model;
  };
  s.Start("f");
  for (;;) {
    pass_first_key = s.console.delivered;
    bool go_on = true;
    try {
      go_on = MainLoopPass(s.ed);
    } catch (const InputClosed&) {
      break;
    }
    ++totals.passes;
    const auto& history = s.console.history;
    const std::string key = history[static_cast<size_t>(pass_first_key)].text;
    const std::string upper = UpperCase(key);
    std::string expected = model;
    if (key == keys::F2) {
      expected = ModelWriteBack(state);
      ++totals.commands_checked;
      const bool confirmed =
          history.size() >= static_cast<size_t>(pass_first_key) + 3 &&
          history[pass_first_key + 1].text == "J" && history[pass_first_key + 1].shift &&
          history[pass_first_key + 2].text == "A" && history[pass_first_key + 2].shift;
      if (!confirmed) expected = model;
    } else if (upper == "V" || upper == "T") {
      expected = ModelRestructure(state, upper == "T", s.ed.texts.InputText);
      ++totals.commands_checked;
    }
    const std::string actual = s.FileBytes("f");
    if (actual != model) ++totals.file_changes;
    ASSERT_EQ(actual.size(), expected.size())
        << "seed " << seed << " pass " << totals.passes << " key "
        << HexText(static_cast<uint8_t>(key.back())) << " page " << state.page_position
        << " extent " << state.edit_extent << " last " << state.last_byte_reached << " truncate "
        << state.truncate_offset << " attr " << state.attr_first_byte << " flag "
        << state.edit_session_flag << " old length " << state.file.size();
    ASSERT_TRUE(actual == expected) << "seed " << seed << " pass " << totals.passes;
    ASSERT_FALSE(s.dir.Exists("HE.tmp")) << "seed " << seed;
    model = expected;
    if (!go_on) break;
  }
}

TEST(SessionFuzzTest, RandomSessionsMatchTheModel) {
  const char* budget_env = std::getenv("HE_FUZZ_SECONDS");
  const char* seed_env = std::getenv("HE_FUZZ_SEED");
  const double budget = budget_env ? std::atof(budget_env) : 4.0;
  uint32_t seed = seed_env ? static_cast<uint32_t>(std::strtoul(seed_env, nullptr, 10)) : 1;
  Totals totals;
  int sessions = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget) {
    PlaySession(seed++, totals);
    if (HasFatalFailure()) return;
    ++sessions;
  }
  std::printf(
      "session fuzz: %d sessions, %ld keys, %ld passes, %ld file-changing commands checked, %ld "
      "file changes\n",
      sessions, totals.keys, totals.passes, totals.commands_checked, totals.file_changes);
  EXPECT_GT(totals.passes, 0);
}

}  // namespace
}  // namespace he
