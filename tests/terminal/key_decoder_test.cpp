// The key decoder: terminal byte sequences in, key strings out.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "screen/keys.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::Show;

using keys::Extended;

// All bytes fed at once, then the Escape timeout let pass.
std::vector<KeyEvent> Decode(std::string_view bytes, double t = 100.0) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  d.Feed(bytes, t, out);
  d.Timeout(t + 1, out);
  return out;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::string key;
  bool shift;
};

void ExpectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    const auto out = Decode(c.bytes);
    ASSERT_EQ(out.size(), 1u) << c.name << ": " << Show(c.bytes);
    EXPECT_EQ(Show(out[0].text), Show(c.key)) << c.name << ": " << Show(c.bytes);
    EXPECT_EQ(out[0].shift, c.shift) << c.name << ": " << Show(c.bytes);
  }
}

TEST(KeyDecoderTest, SingleBytes) {
  ExpectKeys({
      {"letter", "a", "a", false},
      {"capital letter carries Shift", "Q", "Q", true},
      {"digit", "7", "7", false},
      {"Enter", "\r", "\r", false},
      {"Ctrl+J is the line feed, not Enter", "\n", "\n", false},
      {"DEL is Backspace", "\x7f", "\b", false},
      {"BS is Backspace", "\b", "\b", false},
      {"Tab", "\t", "\t", false},
      {"Ctrl+A", "\x01", "\x01", false},
      {"Ctrl+Z", "\x1a", "\x1a", false},
      {"e acute to code page 437", "\xc3\xa9", "\x82", false},
      {"no-break space", "\xc2\xa0", "\xff", false},
      {"box line", "\xe2\x94\x82", "\xb3", false},
      {"full block", "\xe2\x96\x88", "\xdb", false},
  });
}

TEST(KeyDecoderTest, XtermFunctionAndCursorKeys) {
  ExpectKeys({
      {"F1 SS3", "\x1bOP", Extended(59), false},
      {"F4 SS3", "\x1bOS", Extended(62), false},
      {"F5", "\x1b[15~", Extended(63), false},
      {"F6", "\x1b[17~", Extended(64), false},
      {"F9", "\x1b[20~", Extended(67), false},
      {"F10", "\x1b[21~", Extended(68), false},
      {"F11", "\x1b[23~", Extended(133), false},
      {"F12", "\x1b[24~", Extended(134), false},
      {"Shift+F1", "\x1b[1;2P", Extended(84), true},
      {"Ctrl+F1", "\x1b[1;5P", Extended(94), false},
      {"Alt+F4", "\x1b[1;3S", Extended(107), false},
      {"Ctrl+F5", "\x1b[15;5~", Extended(98), false},
      {"Shift+F10", "\x1b[21;2~", Extended(93), true},
      {"Alt+F10", "\x1b[21;3~", Extended(113), false},
      {"Shift+F12", "\x1b[24;2~", Extended(136), true},
      {"Ctrl+F11", "\x1b[23;5~", Extended(137), false},
      {"Alt+F12", "\x1b[24;3~", Extended(140), false},
      {"Ctrl+Shift+F2: Ctrl wins, Shift still told", "\x1b[1;6Q", Extended(95), true},
      {"Up", "\x1b[A", Extended(72), false},
      {"Down", "\x1b[B", Extended(80), false},
      {"Right", "\x1b[C", Extended(77), false},
      {"Left", "\x1b[D", Extended(75), false},
      {"Up SS3", "\x1bOA", Extended(72), false},
      {"Home", "\x1b[H", Extended(71), false},
      {"End", "\x1b[F", Extended(79), false},
      {"Home SS3", "\x1bOH", Extended(71), false},
      {"End SS3", "\x1bOF", Extended(79), false},
      {"Home 1~", "\x1b[1~", Extended(71), false},
      {"Insert", "\x1b[2~", Extended(82), false},
      {"Delete", "\x1b[3~", Extended(83), false},
      {"End 4~", "\x1b[4~", Extended(79), false},
      {"Page Up", "\x1b[5~", Extended(73), false},
      {"Page Down", "\x1b[6~", Extended(81), false},
      {"Shift+Up keeps the grey key's code", "\x1b[1;2A", Extended(72), true},
      {"Shift+Page Down", "\x1b[6;2~", Extended(81), true},
      {"Alt+Up", "\x1b[1;3A", Extended(152), false},
      {"Ctrl+Right", "\x1b[1;5C", Extended(116), false},
      {"Ctrl+Left", "\x1b[1;5D", Extended(115), false},
      {"Ctrl+Home", "\x1b[1;5H", Extended(119), false},
      {"Ctrl+Page Up", "\x1b[5;5~", Extended(132), false},
      {"Ctrl+Page Down", "\x1b[6;5~", Extended(118), false},
      {"Ctrl+Delete", "\x1b[3;5~", Extended(147), false},
      {"Alt+Insert", "\x1b[2;3~", Extended(162), false},
      {"Alt+End", "\x1b[1;3F", Extended(159), false},
      {"Meta bit alone is no modifier", "\x1b[1;9A", Extended(72), false},
      {"Shift+Tab", "\x1b[Z", Extended(15), true},
      {"old xterm SS3 modifier: Ctrl+F1", "\x1bO5P", Extended(94), false},
      {"keypad Enter in application mode", "\x1bOM", "\r", false},
      {"keypad 7 in application mode", "\x1bOw", "7", false},
  });
}

TEST(KeyDecoderTest, LinuxConsoleAndRxvtKeys) {
  ExpectKeys({
      {"Linux F1", "\x1b[[A", Extended(59), false},
      {"Linux F3", "\x1b[[C", Extended(61), false},
      {"Linux F5", "\x1b[[E", Extended(63), false},
      {"Linux Shift+Tab", "\x1b\t", Extended(15), true},
      {"rxvt F1", "\x1b[11~", Extended(59), false},
      {"rxvt F4", "\x1b[14~", Extended(62), false},
      {"rxvt Home", "\x1b[7~", Extended(71), false},
      {"rxvt End", "\x1b[8~", Extended(79), false},
      {"rxvt Shift+F3", "\x1b[25~", Extended(86), true},
      {"rxvt Shift+F5", "\x1b[28~", Extended(88), true},
      {"rxvt Shift+F10", "\x1b[34~", Extended(93), true},
      {"rxvt Shift+F11", "\x1b[23$", Extended(135), true},
      {"rxvt Shift+F12", "\x1b[24$", Extended(136), true},
      {"rxvt Shift+Home", "\x1b[7$", Extended(71), true},
      {"rxvt Shift+Delete", "\x1b[3$", Extended(83), true},
      {"rxvt Ctrl+F1", "\x1b[11^", Extended(94), false},
      {"rxvt Ctrl+F10", "\x1b[21^", Extended(103), false},
      {"rxvt Ctrl+Page Up", "\x1b[5^", Extended(132), false},
      {"rxvt Ctrl+Shift+F1", "\x1b[11@", Extended(94), true},
      {"rxvt Ctrl+Up", "\x1bOa", Extended(141), false},
      {"rxvt Ctrl+Down", "\x1bOb", Extended(145), false},
      {"rxvt Ctrl+Right", "\x1bOc", Extended(116), false},
      {"rxvt Ctrl+Left", "\x1bOd", Extended(115), false},
      {"rxvt Shift+Up", "\x1b[a", Extended(72), true},
      {"rxvt Shift+Left", "\x1b[d", Extended(75), true},
      {"rxvt Meta+Up (Escape prefix)", "\x1b\x1b[A", Extended(152), false},
      {"rxvt Meta+F1 (Escape prefix)", "\x1b\x1b[11~", Extended(104), false},
  });
}

TEST(KeyDecoderTest, AltWithLettersAndDigits) {
  ExpectKeys({
      {"Alt+a",
       "\x1b"
       "a",
       Extended(30), false},
      {"Alt+q", "\x1bq", Extended(16), false},
      {"Alt+z", "\x1bz", Extended(44), false},
      {"Alt+m", "\x1bm", Extended(50), false},
      {"Alt+Shift+A",
       "\x1b"
       "A",
       Extended(30), true},
      {"Alt+1",
       "\x1b"
       "1",
       Extended(120), false},
      {"Alt+9",
       "\x1b"
       "9",
       Extended(128), false},
      {"Alt+0",
       "\x1b"
       "0",
       Extended(129), false},
      {"Alt+-", "\x1b-", Extended(130), false},
      {"Alt+=", "\x1b=", Extended(131), false},
      {"Alt+Shift+O: ESC O with nothing after it", "\x1bO", Extended(24), true},
  });
}

// Text keys with every key reported as CSI u: the flags pushed are 1|4|8|16,
// so the alternate keys and the associated text may each be there or not.
TEST(KeyDecoderTest, KittyTextKeysTellShiftFromCapsLock) {
  ExpectKeys({
      {"j", "\x1b[106u", "j", false},
      {"j with its text", "\x1b[106;1;106u", "j", false},
      {"Caps Lock j", "\x1b[106;65;74u", "J", false},
      {"Caps Lock j, no text", "\x1b[106;65u", "J", false},
      {"Shift+j", "\x1b[106:74;2;74u", "J", true},
      {"Shift+j, alternate key only", "\x1b[106:74;2u", "J", true},
      {"Shift+j, text only", "\x1b[106;2;74u", "J", true},
      {"Shift+j, neither", "\x1b[106;2u", "J", true},
      {"Shift+j with the base layout key", "\x1b[106:74:106;2;74u", "J", true},
      {"Shift+j under Caps Lock is small", "\x1b[106:74;66;106u", "j", true},
      {"Shift+j under Caps Lock, no text", "\x1b[106:74;66u", "j", true},
      {"Shift+j under Caps Lock, neither", "\x1b[106;66u", "j", true},
      {"Num Lock is no Shift", "\x1b[106;129;106u", "j", false},
      {"Shift+1", "\x1b[49:33;2;33u", "!", true},
      {"Shift+1, alternate key only", "\x1b[49:33;2u", "!", true},
      {"Shift+1, text only", "\x1b[49;2;33u", "!", true},
      {"Caps Lock leaves digits alone", "\x1b[49;65;49u", "1", false},
      {"space", "\x1b[32;1;32u", " ", false},
      {"e acute to code page 437", "\x1b[233;1;233u", "\x82", false},
      {"e acute, no text", "\x1b[233u", "\x82", false},
      {"Shift+e acute, no text", "\x1b[233;2u", "\x90", true},
      {"Caps Lock e acute", "\x1b[233;65;201u", "\x90", false},
      {"the text is what the key typed", "\x1b[50;1;233u", "\x82", false},
      {"explicit press", "\x1b[106;65:1;74u", "J", false},
      {"a repeat counts as a press", "\x1b[106;2:2;74u", "J", true},
      {"keypad 3 under Num Lock", "\x1b[57402;129;51u", "3", false},
      {"keypad 3", "\x1b[57402u", "3", false},
  });
}

TEST(KeyDecoderTest, KittyControlKeysAndCombinations) {
  ExpectKeys({
      {"Escape without a timeout", "\x1b[27u", keys::Escape, false},
      {"Enter", "\x1b[13u", keys::Enter, false},
      {"Enter under Caps Lock", "\x1b[13;65u", keys::Enter, false},
      {"Shift+Enter", "\x1b[13;2u", keys::Enter, true},
      {"keypad Enter", "\x1b[57414u", keys::Enter, false},
      {"Tab", "\x1b[9u", keys::Tab, false},
      {"Shift+Tab as CSI Z gives it", "\x1b[9;2u", Extended(15), true},
      {"Backspace", "\x1b[127u", keys::Backspace, false},
      {"Ctrl+Backspace", "\x1b[127;5u", keys::Backspace, false},
      {"Ctrl+a", "\x1b[97;5u", "\x01", false},
      {"Ctrl+z", "\x1b[122;5u", "\x1a", false},
      {"Ctrl+Shift+a", "\x1b[97:65;6u", "\x01", true},
      {"Ctrl+a under Caps Lock", "\x1b[97;69u", "\x01", false},
      {"Ctrl+c stays Ctrl+C", "\x1b[99;5u", "\x03", false},
      {"Ctrl+c on a Cyrillic layout", "\x1b[1089::99;5u", "\x03", false},
      {"Alt+x", "\x1b[120;3u", Extended(45), false},
      {"Alt+Shift+x", "\x1b[120:88;4u", Extended(45), true},
      {"Alt+Shift+x, no alternate key", "\x1b[120;4u", Extended(45), true},
      {"Alt+x under Caps Lock", "\x1b[120;67u", Extended(45), false},
      {"Alt+x as an Escape prefix", "\x1b\x1b[120u", Extended(45), false},
      {"Alt+5", "\x1b[53;3u", Extended(124), false},
      {"Alt+-", "\x1b[45;3u", Extended(130), false},
      {"Alt+=", "\x1b[61;3u", Extended(131), false},
      {"Alt+a on a Greek layout", "\x1b[945::97;3u", Extended(30), false},
      {"keypad Page Down", "\x1b[57422u", Extended(81), false},
      {"Ctrl+keypad Left", "\x1b[57417;5u", Extended(115), false},
      {"Up under Caps Lock", "\x1b[1;65A", Extended(72), false},
      {"Shift+Up under Caps Lock", "\x1b[1;66A", Extended(72), true},
      {"F1 as every key is reported", "\x1b[P", Extended(59), false},
      {"kitty F3 is CSI 13~", "\x1b[13~", Extended(61), false},
      {"F3 under Num Lock", "\x1b[13;129~", Extended(61), false},
      {"Shift+F5 under Caps Lock", "\x1b[15;66~", Extended(88), true},
  });
}

TEST(KeyDecoderTest, KittyTextOfSeveralCharactersIsSeveralKeys) {
  const auto out = Decode("\x1b[97;2;65:233:8364:66u");  // the euro sign has no byte
  std::vector<std::string> got;
  for (const auto& k : out) {
    got.push_back(k.text);
    EXPECT_TRUE(k.shift);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "\x82", keys::CharWithoutGlyph, "B"}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].utf8, "\xc3\xa9");
  EXPECT_EQ(out[2].utf8, "\xe2\x82\xac");
}

// A non-ASCII character brings the UTF-8 the terminal sent, so that answers
// keep it whole; its key string is its code page 437 byte, or a key no
// command uses when it has none (never a control byte: a smiley is no Ctrl+A).
TEST(KeyDecoderTest, NonAsciiCharactersCarryTheirUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string key;
    std::string utf8;
  };
  const Case cases[] = {
      {"e acute", "\xc3\xa9", "\x82", "\xc3\xa9"},
      {"e acute from kitty", "\x1b[233;1;233u", "\x82", "\xc3\xa9"},
      {"euro sign", "\xe2\x82\xac", keys::CharWithoutGlyph, "\xe2\x82\xac"},
      {"euro sign from kitty", "\x1b[8364;1;8364u", keys::CharWithoutGlyph, "\xe2\x82\xac"},
      {"l with stroke", "\xc5\x82", keys::CharWithoutGlyph, "\xc5\x82"},
      {"smiley", "\xe2\x98\xba", keys::CharWithoutGlyph, "\xe2\x98\xba"},
      {"smiley from kitty", "\x1b[9786u", keys::CharWithoutGlyph, "\xe2\x98\xba"},
      {"four-byte character", "\xf0\x9f\x98\x80", keys::CharWithoutGlyph, "\xf0\x9f\x98\x80"},
      {"ASCII has none", "a", "a", ""},
  };
  for (const Case& c : cases) {
    const auto out = Decode(c.bytes);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(Show(out[0].text), Show(c.key)) << c.name;
    EXPECT_EQ(Show(out[0].utf8), Show(c.utf8)) << c.name;
  }
}

// Sequences that are no key we know vanish whole: none of their bytes leaks
// out as a key of its own.
TEST(KeyDecoderTest, UnknownSequencesAreDroppedWhole) {
  const std::string long_ss3 = "\x1bO" + std::string(200, '5') + "P";  // too long a modifier
  const std::vector<std::string> unknown = {
      "\x1b[99~", "\x1b[1;5X", "\x1b[200~", "\x1b[5A", "\x1b[?1;2c", "\x1b[?1u", "\x1b[>0;95;0c",
      "\x1b[2 q", "\x1b[?2026;2$y", "\x1b[12;40R", "\x1bOz", "\x1b[[F", "\x1b\x7f", "\x1b\r",
      "\x1b.", "\x1b\xc3\xa9", "\x1b[97;5:3u", "\x1b[1;5E", "\x1b[0u",
      "\x1b[" + std::string(200, '1') + "~", long_ss3,
      // kitty keys that make no key of ours
      "\x1b[106;1:3;106u",  // a release
      "\x1b[57441;2u",      // left Shift alone
      "\x1b[57443;3:3u",    // left Alt released
      "\x1b[57444;9u",      // left Super alone
      "\x1b[57452;33u",     // right Meta alone
      "\x1b[57358;65u",     // Caps Lock
      "\x1b[57360;129u",    // Num Lock
      "\x1b[57376u",        // F13
      "\x1b[57428u",        // a media key
      "\x1b[97;7u",         // Ctrl+Alt+a
      "\x1b[106;9;106u",    // Super+j
      "\x1b[49;5u",         // Ctrl+1
      "\x1b[49:33;4u",      // Alt+!, as ESC ! is no key either
      "\x1b[97;1;1u",       // a control character as text
      "\x1b[1u",            // a control character as key code
      "\x1b[99999999u",     // beyond Unicode
      "\xc0\xaf",           // overlong "/"
      "\xed\xa0\x80",       // surrogate
      "\x9b",               // a lone C1 CSI
      "\xe2\x94",           // a character cut short
  };
  for (const std::string& seq : unknown) {
    const auto out = Decode(seq + "x");
    ASSERT_EQ(out.size(), 1u) << Show(seq);
    EXPECT_EQ(out[0].text, "x") << Show(seq);
  }
}

TEST(KeyDecoderTest, ATerminalsRepliesAreNotedNotTyped) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  d.Feed("\x1b[?1u", 1.0, out);
  EXPECT_TRUE(d.KeyboardFlagsReplySeen());
  EXPECT_FALSE(d.DeviceAttributesSeen());
  d.Feed("\x1b[?62;22c", 1.0, out);
  EXPECT_TRUE(d.DeviceAttributesSeen());
  EXPECT_FALSE(d.TextAreaReply());
  d.Feed("\x1b[4;476;882t", 1.0, out);
  EXPECT_EQ(d.TextAreaReply(), (PixelArea{882, 476}));
  EXPECT_TRUE(out.empty());
  d.ForgetReplies();
  EXPECT_FALSE(d.DeviceAttributesSeen());
  EXPECT_FALSE(d.TextAreaReply()) << "a new question waits for its own answer";
  d.Feed("\x1b[4;476t\x1b[8;28;110t", 1.0, out);
  EXPECT_FALSE(d.TextAreaReply()) << "a short report, and the cell report, are no text area";
  EXPECT_TRUE(out.empty());
}

// The answer about side margins (DECRQM for DECLRMM): set, reset or set for
// good mean the terminal has them; unknown or reset for good, none.
TEST(KeyDecoderTest, TheSideMarginsAnswerIsNotedNotTyped) {
  struct Case {
    const char* reply;
    std::optional<bool> margins;
  };
  const Case cases[] = {
      {"\x1b[?69;1$y", true},  {"\x1b[?69;2$y", true},  {"\x1b[?69;3$y", true},
      {"\x1b[?69;0$y", false}, {"\x1b[?69;4$y", false}, {"\x1b[?7;1$y", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    d.Feed(std::string(c.reply) + "k", 1.0, out);
    EXPECT_EQ(d.SideMarginsReply(), c.margins) << Show(c.reply);
    ASSERT_EQ(out.size(), 1u) << Show(c.reply);
    EXPECT_EQ(out[0].text, "k");
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsForItsTimeout) {
  const double t0 = 50.0;
  KeyDecoder d;
  std::vector<KeyEvent> out;
  d.Feed("\x1b", t0, out);
  EXPECT_TRUE(d.Pending());
  EXPECT_DOUBLE_EQ(d.Deadline(), t0 + kEscapeTimeout);
  d.Timeout(t0 + kEscapeTimeout - 0.001, out);
  EXPECT_TRUE(out.empty());
  d.Timeout(t0 + kEscapeTimeout, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, keys::Escape);
  EXPECT_FALSE(d.Pending());
  EXPECT_LT(d.Deadline(), 0);
}

// The rest of a sequence that comes just in time completes it; one that comes
// late is an Escape followed by ordinary keys.
TEST(KeyDecoderTest, SplitSequenceAroundTheTimeout) {
  struct Case {
    double gap;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {kEscapeTimeout - 0.001, {keys::Up}},
      {kEscapeTimeout + 0.001, {keys::Escape, "[", "A"}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    d.Feed("\x1b", 10.0, out);
    d.Feed("[A", 10.0 + c.gap, out);
    std::vector<std::string> got;
    for (const auto& k : out) got.push_back(k.text);
    EXPECT_EQ(got, c.keys) << "gap " << c.gap;
  }
}

TEST(KeyDecoderTest, SequencesSplitAtEveryByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[15;5~", Extended(98)}, {"\x1b[[B", Extended(60)},     {"\x1bOP", Extended(59)},
      {"\xe2\x94\x82", "\xb3"},     {"\x1b\x1b[A", Extended(152)}, {"\x1b[27u", keys::Escape},
      {"\x1b[106:74;2;74u", "J"},
  };
  for (const auto& [bytes, key] : cases) {
    for (size_t split = 1; split < bytes.size(); ++split) {
      KeyDecoder d;
      std::vector<KeyEvent> out;
      d.Feed(bytes.substr(0, split), 1.0, out);
      EXPECT_TRUE(out.empty()) << Show(bytes) << " split " << split;
      d.Feed(bytes.substr(split), 1.01, out);
      ASSERT_EQ(out.size(), 1u) << Show(bytes) << " split " << split;
      EXPECT_EQ(out[0].text, key) << Show(bytes) << " split " << split;
    }
  }
}

TEST(KeyDecoderTest, KeysInOneReadComeOutInOrder) {
  const auto out = Decode("a\x1b[B\x1b[6~\r\x1bOQz");
  std::vector<std::string> got;
  for (const auto& k : out) got.push_back(k.text);
  EXPECT_EQ(got, (std::vector<std::string>{"a", keys::Down, keys::PgDn, "\r", keys::F2, "z"}));
}

TEST(KeyDecoderTest, TwoEscapesThenAKey) {
  const auto out = Decode("\x1b\x1bx");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, keys::Escape);
  EXPECT_EQ(out[1].text, Extended(45));  // Alt+x
  EXPECT_EQ(Decode("\x1b\x1b").size(), 2u);
}

// A control byte cuts a sequence short and still counts: Ctrl+C must get through,
// also right after an Escape (both typed while the program was busy).
TEST(KeyDecoderTest, ControlByteInsideASequence) {
  for (const std::string bytes : {"\x1b[1;\x03", "\x1b\x03", "\x1bO\x03", "\x1b[[\x03"}) {
    const auto out = Decode(bytes);
    ASSERT_EQ(out.size(), 1u) << Show(bytes);
    EXPECT_EQ(out[0].text, "\x03") << Show(bytes);
  }
}

TEST(KeyDecoderTest, EraseByteAndLatin1Settings) {
  KeyDecoder d;
  d.SetEraseByte(0x17);
  std::vector<KeyEvent> out;
  d.Feed("\x17", 1.0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, keys::Backspace);

  KeyDecoder latin1;
  latin1.SetUtf8(false);
  out.clear();
  latin1.Feed("\xe9\x9b\xa0", 1.0, out);  // e acute, a C1 control, no-break space
  // Each byte is typed as itself: the C1 byte too, as a key no command uses.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "\x82");
  EXPECT_EQ(out[1].text, keys::CharWithoutGlyph);
  EXPECT_EQ(out[2].text, "\xff");
  EXPECT_EQ(out[0].utf8, "\xe9");
  EXPECT_EQ(out[1].utf8, "\x9b");
  EXPECT_EQ(out[2].utf8, "\xa0");
}

// Outside a UTF-8 locale every byte 128..255 is one typed character that an
// answer keeps as that very byte, read alone or in the middle of ASCII, and
// its key is never a control byte or an ASCII command.
TEST(KeyDecoderTest, EveryHighByteIsTypedAsItselfOutsideUtf8) {
  for (int b = 128; b <= 255; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    KeyDecoder d;
    d.SetUtf8(false);
    std::vector<KeyEvent> out;
    d.Feed("a" + byte + "b", 1.0, out);
    d.Timeout(2.0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "a");
    EXPECT_EQ(out[2].text, "b");
    EXPECT_EQ(Show(out[1].utf8), Show(byte));
    const std::string& key = out[1].text;
    const bool glyph_byte = key.size() == 1 && static_cast<uint8_t>(key[0]) >= 128;
    EXPECT_TRUE(glyph_byte || key == keys::CharWithoutGlyph) << Show(key);
  }
}

// Every key string is empty-free and of one of the valid forms.
bool ValidKey(const KeyEvent& k) {
  if (k.text.size() == 1) return true;
  return k.text.size() == 2 && k.text[0] == keys::kExtended;
}

TEST(KeyDecoderTest, RandomBytesNeverBreakIt) {
  std::mt19937 rng(12345);
  // Bytes weighted toward the ones that start and shape sequences.
  const std::string interesting = "\x1b[O;~u$^@1235ABPZ?\x7f\r\xc3\xa9\xe2\x94";
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    double t = 0;
    const int pieces = 1 + static_cast<int>(rng() % 8);
    for (int p = 0; p < pieces; ++p) {
      std::string bytes;
      const int n = static_cast<int>(rng() % 24);
      for (int i = 0; i < n; ++i) {
        bytes += rng() % 2 ? interesting[rng() % interesting.size()] : static_cast<char>(rng());
      }
      t += (rng() % 60) / 1000.0;
      d.Feed(bytes, t, out);
    }
    d.Timeout(t + 1, out);
    EXPECT_FALSE(d.Pending());
    for (const auto& k : out) ASSERT_TRUE(ValidKey(k)) << Show(k.text);
  }
}

}  // namespace
}  // namespace he
