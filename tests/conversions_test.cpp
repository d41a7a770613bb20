#include "editor/conversions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace he {
namespace {

TEST(ParseNumberTest, Table) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"&h1F", 31},
      {"&H1f", 31},
      {"&h", 0},
      {"&h 1F", 0},  // a blank after the prefix stops at once
      {"  &h10", 16},
      {"&hFFFFFFFFFFFFFFFF", -1},
      {"&h8000000000000000", -9223372036854775808.0},
      {"&h1FFFFFFFFFFFFFFFF", -1},  // wraps modulo 2^64
      {"&hG1", 0},
      {"&h1F0", 496},
      {"&o17", 15},
      {"&b101", 5},
      {"&b102", 2},
      {"12abc", 12},
      {" 42", 42},
      {"\t7", 7},
      {"12d3", 12000},
      {"1D2", 100},
      {"1e3", 1000},
      {"1e", 1},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"100.5", 100.5},
      {"1F", 1},
      {"1F0", 1},
      {"abc", 0},
      {"", 0},
      {".", 0},
      {"0x10", 0},  // no C hexadecimal floats
      {"inf", 0},
      {"nan", 0},
      {"-", 0},
      {"&x12", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(std::isinf(ParseNumber("1e999")));
}

TEST(HexTextTest, DigitsAndBytes) {
  EXPECT_EQ(HexText(0), "0");
  EXPECT_EQ(HexText(0xABCDEF), "ABCDEF");
  EXPECT_EQ(HexText(UINT64_MAX), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(RightText(HexText(10 + 256), 2), "0A");
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(255), "FF");
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(UINT64_MAX), "18446744073709551615");
}

TEST(TextHelpersTest, OneBasedRules) {
  EXPECT_EQ(UpperCase("abz{\xe9"), "ABZ{\xe9");
  EXPECT_EQ(Blanks(3), "   ");
  EXPECT_EQ(Blanks(0), "");
  EXPECT_EQ(Blanks(-4), "");
  EXPECT_EQ(Mid("hello", 2, 3), "ell");
  EXPECT_EQ(Mid("hello", 4), "lo");
  EXPECT_EQ(Mid("hello", 0, 2), "");
  EXPECT_EQ(Mid("hello", 6, 2), "");
  EXPECT_EQ(Mid("hello", 4, 10), "lo");
  EXPECT_EQ(RightText("hello", 3), "llo");
  EXPECT_EQ(RightText("hi", 79), "hi");
  EXPECT_EQ(LeftText("hello", 2), "he");
  EXPECT_EQ(FindText("a~b~c", "~"), 2);
  EXPECT_EQ(FindText("a~b~c", "~", 3), 4);
  EXPECT_EQ(FindText("a~b~c", "~", 9), 0);
  EXPECT_EQ(FindText("", "~"), 0);
  EXPECT_EQ(FindText("abc", ""), 0);
  EXPECT_EQ(ByteAt("ab", 2), 'b');
  EXPECT_EQ(ByteAt("ab", 3), 0);
}

TEST(RoundToUnsignedTest, HalfToEvenAndRefusals) {
  struct Case {
    double value;
    bool ok;
    uint64_t result;
  } cases[] = {
      {100.5, true, 100},
      {101.5, true, 102},
      {0.5, true, 0},
      {2.5, true, 2},
      {-0.4, true, 0},
      {-1, false, 0},
      {9.3e18, false, 0},
      {9223372036854775807.0, false, 0},
      {1e15 + 0.5, true, 1000000000000000},
      {NAN, false, 0},
      {INFINITY, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t out = 12345;
    EXPECT_EQ(RoundToUnsigned(c.value, out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.value;
    }
  }
}

}  // namespace
}  // namespace he
