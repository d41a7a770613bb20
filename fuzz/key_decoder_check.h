// The property the key decoder fuzz target checks, shared with the unit test
// that replays the committed corpus: any byte stream, cut into reads at any
// points and with any pauses, decodes without crashing into well-formed key
// strings only, and nothing waits for ever.
//
// Layout of an input: each step takes a control byte (low 4 bits: read length
// - 1; high 4 bits: pause in units of 10 ms) and then that many input bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "terminal/key_decoder.h"

namespace he::fuzz {

// One byte, or 255 followed by an extended code the keyboard convention has;
// code 0 only for a typed character without a glyph, which brings its UTF-8.
inline bool IsKeyString(const KeyEvent& event) {
  const std::string& key = event.text;
  if (key.size() == 1) return true;
  if (key.size() != 2 || static_cast<uint8_t>(key[0]) != 0xFF) return false;
  const auto code = static_cast<uint8_t>(key[1]);
  if (code == keys::kCharWithoutGlyph) return !event.utf8.empty();
  return code <= 166;
}

// "" when the input decodes as it must, else what went wrong.
inline std::string CheckKeyStream(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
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
  if (decoder.Pending()) return "a sequence still waits a second after the last byte";
  for (const auto& key : keys)
    if (!IsKeyString(key))
      return "malformed key string of " + std::to_string(key.text.size()) + " bytes";
  return "";
}

}  // namespace he::fuzz
