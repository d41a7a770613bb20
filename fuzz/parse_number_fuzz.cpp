// libFuzzer target: ParseNumber on any text (parse_number_check.h).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parse_number_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!he::fuzz::CheckNumberText(text).empty()) std::abort();
  return 0;
}
