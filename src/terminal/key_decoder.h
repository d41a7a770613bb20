// Turns the bytes a terminal sends for key presses into the editor's key
// strings. Pure: bytes come in with the time they arrived, keys go out; a lone
// Escape is told from the start of a sequence by how long nothing follows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace he {

// How long an Escape waits for the rest of a sequence before it counts alone.
inline constexpr double kEscapeTimeout = 0.040;

// The window's text area in pixels, as the terminal reports it.
struct PixelArea {
  int width = 0;
  int height = 0;
  bool operator==(const PixelArea&) const = default;
};

class KeyDecoder {
 public:
  // Decodes bytes that arrived at `now` (seconds); finished keys are appended
  // to out. A sequence left unfinished waits for more bytes or for Timeout.
  void Feed(std::string_view bytes, double now, std::vector<KeyEvent>& out);
  // Settles an unfinished sequence once kEscapeTimeout has passed since its
  // last byte: a lone Escape becomes the Escape key, anything else is dropped.
  void Timeout(double now, std::vector<KeyEvent>& out);
  // When Timeout will settle the unfinished sequence; negative when none waits.
  double Deadline() const;
  bool Pending() const { return state_ != State::kGround; }

  // The byte the terminal's erase setting names; it reads as Backspace too.
  void SetEraseByte(uint8_t byte) { erase_byte_ = byte; }
  // Input bytes above 127 are UTF-8 (default), or each a character of its own
  // that is typed as that byte (any other locale).
  void SetUtf8(bool utf8) { utf8_ = utf8; }

  // Replies of the terminal to the start-up queries, seen so far.
  bool KeyboardFlagsReplySeen() const { return keyboard_reply_seen_; }
  bool DeviceAttributesSeen() const { return device_attributes_seen_; }
  // The last text-area report (the answer to CSI 14 t), if one came.
  std::optional<PixelArea> TextAreaReply() const { return text_area_; }
  // Whether the terminal can keep a scroll within side margins (its answer
  // about DECLRMM), once it answered.
  std::optional<bool> SideMarginsReply() const { return side_margins_; }
  // Before a new question: the device attributes and the text area unseen again.
  void ForgetReplies() {
    device_attributes_seen_ = false;
    text_area_.reset();
  }

 private:
  enum class State { kGround, kEscape, kEscapeEscape, kCsi, kLinuxFunction, kSs3, kUtf8 };

  void Step(uint8_t b, std::vector<KeyEvent>& out);
  void StepGround(uint8_t b, std::vector<KeyEvent>& out);
  void StepEscape(uint8_t b, std::vector<KeyEvent>& out);
  void StepEscapeEscape(uint8_t b, std::vector<KeyEvent>& out);
  void StepCsi(uint8_t b, std::vector<KeyEvent>& out);
  void StepLinuxFunction(uint8_t b, std::vector<KeyEvent>& out);
  void StepSs3(uint8_t b, std::vector<KeyEvent>& out);
  void StepUtf8(uint8_t b, std::vector<KeyEvent>& out);
  void StartSequence(State state);
  bool StartUtf8(uint8_t lead);
  void FinishCsi(char final_byte, std::vector<KeyEvent>& out);
  void FinishUtf8(std::vector<KeyEvent>& out);
  void Emit(KeyEvent key, std::vector<KeyEvent>& out);

  State state_ = State::kGround;
  double last_byte_time_ = 0;
  bool alt_prefix_ = false;  // the sequence came after an extra Escape (Meta)
  std::string params_;       // parameter and intermediate bytes of a CSI or SS3
  bool params_overflow_ = false;
  char32_t utf8_value_ = 0;
  int utf8_needed_ = 0;
  char32_t utf8_minimum_ = 0;  // anything smaller is an overlong form
  bool utf8_drop_ = false;     // the character came after Escape: Alt with it is no key
  uint8_t erase_byte_ = 127;
  bool utf8_ = true;
  bool keyboard_reply_seen_ = false;
  bool device_attributes_seen_ = false;
  std::optional<PixelArea> text_area_;
  std::optional<bool> side_margins_;
};

}  // namespace he
