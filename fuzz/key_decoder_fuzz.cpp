// libFuzzer target: any byte stream, cut into reads at any points and with any
// pauses, decodes without crashing into well-formed key strings only.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

namespace {

// One byte, or 255 followed by an extended code the keyboard convention has.
void CheckKeyString(const std::string& key) {
  if (key.size() == 1) return;
  if (key.size() != 2 || static_cast<uint8_t>(key[0]) != 0xFF) std::abort();
  const auto code = static_cast<uint8_t>(key[1]);
  if (code == 0 || code > 166) std::abort();
}

}  // namespace

// Layout: each step takes a control byte (low 4 bits: read length - 1; high 4
// bits: pause in units of 10 ms) and then that many input bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  he::KeyDecoder decoder;
  std::vector<he::KeyEvent> keys;
  double now = 0;
  size_t i = 0;
  while (i < size) {
    const uint8_t control = data[i++];
    const size_t length = std::min<size_t>((control & 0x0F) + 1, size - i);
    now += (control >> 4) * 0.010;
    decoder.Timeout(now, keys);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + i), length), now, keys);
    i += length;
  }
  now += 1.0;
  decoder.Timeout(now, keys);
  if (decoder.Pending()) std::abort();  // nothing may wait forever
  for (const auto& key : keys) CheckKeyString(key.text);
  return 0;
}
