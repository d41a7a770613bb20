// libFuzzer target: the key decoder on any byte stream (key_decoder_check.h).
#include <cstdint>
#include <cstdlib>

#include "key_decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!he::fuzz::CheckKeyStream(data, size).empty()) std::abort();
  return 0;
}
