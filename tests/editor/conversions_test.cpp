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
  EXPECT_EQ(RightText("hello", 3), "llo");
  EXPECT_EQ(RightText("hi", 79), "hi");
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

// Whole numbers are read exactly with their sign; a point, an exponent or more
// than 64 bits leave only the double.
TEST(ParseTypedNumberTest, WholeNumbersExactly) {
  struct Case {
    const char* text;
    bool whole;
    bool negative;
    uint64_t magnitude;
  } cases[] = {
      {"&h1FFFFFFFFFFFFF1", true, false, 0x1FFFFFFFFFFFFF1},
      {"&h7FFFFFFFFFFFFE00", true, false, 0x7FFFFFFFFFFFFE00},
      {"&hFFFFFFFFFFFFFFFF", true, true, 1},
      {"&h8000000000000000", true, true, 0x8000000000000000},
      {"&h1FFFFFFFFFFFFFFFF", true, true, 1},  // wraps modulo 2^64, as ParseNumber
      {"&h", true, false, 0},
      {"&o1777777777777777777777", true, true, 1},
      {"  &b101", true, false, 5},
      {"18446744073709551615", true, false, UINT64_MAX},
      {"+9007199254740993", true, false, 9007199254740993},
      {"-9007199254740993", true, true, 9007199254740993},
      {" 12abc", true, false, 12},
      {"12d", true, false, 12},  // an exponent letter without digits is not read
      {"-0", true, true, 0},
      {"18446744073709551616", false, false, 0},
      {"9007199254740993.0", false, false, 0},
      {"5.", false, false, 0},
      {"1e3", false, false, 0},
      {"12d3", false, false, 0},
      {"", false, false, 0},
      {"abc", false, false, 0},
  };
  for (const auto& c : cases) {
    const TypedNumber n = ParseTypedNumber(c.text);
    EXPECT_EQ(n.whole, c.whole) << '"' << c.text << '"';
    EXPECT_EQ(n.value, ParseNumber(c.text)) << '"' << c.text << '"';
    if (!c.whole) continue;
    EXPECT_EQ(n.negative, c.negative) << '"' << c.text << '"';
    EXPECT_EQ(n.magnitude, c.magnitude) << '"' << c.text << '"';
  }
}

// The refusals of the double's rounding hold for whole numbers as well.
TEST(RoundToUnsignedTest, TypedNumbersKeepTheRefusals) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t result;
  } cases[] = {
      {"&h7FFFFFFFFFFFFFFF", true, 0x7FFFFFFFFFFFFFFF},
      {"&h8000000000000000", false, 0},
      {"9223372036854775807", true, 0x7FFFFFFFFFFFFFFF},
      {"9223372036854775808", false, 0},
      {"18446744073709551615", false, 0},
      {"-1", false, 0},
      {"-0", true, 0},
      {"-0.4", true, 0},
      {"100.5", true, 100},
      {"9007199254740993", true, 9007199254740993},
      {"9007199254740993.0", true, 9007199254740992},
  };
  for (const auto& c : cases) {
    uint64_t out = 12345;
    EXPECT_EQ(RoundToUnsigned(ParseTypedNumber(c.text), out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.text;
    }
  }
}

}  // namespace
}  // namespace he
