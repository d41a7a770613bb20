// libFuzzer target: ParseNumber never crashes, and its two readings agree with
// an independent reading of the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/conversions.h"

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&h" + up to 16 hex digits: the value is the digits as signed 64 bits.
void CheckHexReading(const std::string& text) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '&' || (text[1] != 'h' && text[1] != 'H'))
    return;
  for (size_t i = 2; i < text.size(); ++i)
    if (!IsHexDigit(text[i])) return;
  const auto want =
      static_cast<double>(static_cast<int64_t>(std::strtoull(text.c_str() + 2, nullptr, 16)));
  if (he::ParseNumber(text) != want) std::abort();
}

// Plain digits with an optional fraction: the value is what strtod reads.
void CheckDecimalReading(const std::string& text) {
  if (text.empty() || text.size() > 30) return;
  int points = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return;
    }
  }
  if (points > 1 || text == ".") return;
  if (he::ParseNumber(text) != std::strtod(text.c_str(), nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double value = he::ParseNumber(text);
  uint64_t position = 0;
  if (he::RoundToUnsigned(value, position) && !(value > -1 && value < 9.3e18)) std::abort();
  CheckHexReading(text);
  CheckDecimalReading(text);
  return 0;
}
