// Key decoding in steps, one state at a time; the tables the steps look keys
// up in are terminal/key_tables.h, the lookups terminal/key_lookup.h.
#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "screen/cp437.h"
#include "screen/keys.h"
#include "terminal/key_lookup.h"

namespace he {
namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kCtrlC = 3;       // ends the program: no sequence may swallow it
constexpr size_t kMaxParams = 128;  // longer parameter lists are no key we know

using namespace key_tables;  // NOLINT(google-build-using-namespace): the decoder's own tables

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, double now, std::vector<KeyEvent>& out) {
  Timeout(now, out);
  for (char ch : bytes) Step(static_cast<uint8_t>(ch), out);
  last_byte_time_ = now;
}

double KeyDecoder::Deadline() const {
  return Pending() ? last_byte_time_ + kEscapeTimeout : -1;
}

void KeyDecoder::Timeout(double now, std::vector<KeyEvent>& out) {
  if (!Pending() || now < Deadline()) return;
  if (state_ == State::kEscapeEscape) Emit({keys::Escape, false}, out);
  if (state_ == State::kEscape || state_ == State::kEscapeEscape) Emit({keys::Escape, false}, out);
  // "ESC O" that nothing follows is Alt+Shift+O, not the start of an SS3 key.
  if (state_ == State::kSs3 && params_.empty() && !alt_prefix_) Emit(*AltKey('O'), out);
  state_ = State::kGround;  // any other unfinished sequence is dropped whole
}

void KeyDecoder::Emit(KeyEvent key, std::vector<KeyEvent>& out) {
  out.push_back(std::move(key));
}

void KeyDecoder::StartSequence(State state) {
  state_ = state;
  params_.clear();
  params_overflow_ = false;
}

void KeyDecoder::Step(uint8_t b, std::vector<KeyEvent>& out) {
  switch (state_) {
    case State::kGround:
      return StepGround(b, out);
    case State::kEscape:
      return StepEscape(b, out);
    case State::kEscapeEscape:
      return StepEscapeEscape(b, out);
    case State::kCsi:
      return StepCsi(b, out);
    case State::kLinuxFunction:
      return StepLinuxFunction(b, out);
    case State::kSs3:
      return StepSs3(b, out);
    case State::kUtf8:
      return StepUtf8(b, out);
  }
}

// Starts a UTF-8 character from its lead byte; false for a byte that cannot
// lead one (it is dropped).
bool KeyDecoder::StartUtf8(uint8_t lead) {
  const Utf8Lead* form = FindUtf8Lead(lead);
  if (form == nullptr) return false;
  utf8_value_ = lead & form->value_mask;
  utf8_needed_ = static_cast<int>(form->length) - 1;
  utf8_minimum_ = form->minimum;
  state_ = State::kUtf8;
  return true;
}

void KeyDecoder::StepGround(uint8_t b, std::vector<KeyEvent>& out) {
  alt_prefix_ = false;
  utf8_drop_ = false;
  if (b == kEsc) return StartSequence(State::kEscape);
  if (b < 0x80) return Emit(PlainKey(b, erase_byte_), out);
  if (!utf8_) return Emit(EightBitKey(b), out);
  StartUtf8(b);
}

void KeyDecoder::StepEscape(uint8_t b, std::vector<KeyEvent>& out) {
  if (b == '[') return StartSequence(State::kCsi);
  if (b == 'O') return StartSequence(State::kSs3);
  if (b == kEsc) return StartSequence(State::kEscapeEscape);
  state_ = State::kGround;
  if (b == kCtrlC) return StepGround(b, out);
  if (b >= 0x80 && utf8_ && StartUtf8(b)) {
    utf8_drop_ = true;  // Alt with a non-ASCII character: no such key
    return;
  }
  if (b == '\t') return Emit(NamedKey(Named::kBackTab, kShiftMod), out);  // Linux console
  if (auto key = AltKey(b)) Emit(std::move(*key), out);
  // Escape with any other byte (Alt+Backspace, Alt+Enter, ...) is dropped whole.
}

void KeyDecoder::StepEscapeEscape(uint8_t b, std::vector<KeyEvent>& out) {
  // "ESC ESC [ ..." is a key with Meta sent as an Escape prefix (rxvt).
  if (b == '[' || b == 'O') {
    StartSequence(b == '[' ? State::kCsi : State::kSs3);
    alt_prefix_ = true;
    return;
  }
  Emit({keys::Escape, false}, out);
  state_ = State::kEscape;
  StepEscape(b, out);
}

// A byte that cannot continue the current sequence: the sequence is dropped
// and the byte starts afresh.
static bool BreaksSequence(uint8_t b) {
  return b < 0x20 || b > 0x7e;
}

void KeyDecoder::StepCsi(uint8_t b, std::vector<KeyEvent>& out) {
  if (BreaksSequence(b)) {
    state_ = State::kGround;
    return StepGround(b, out);
  }
  const bool private_reply = !params_.empty() && params_[0] >= '<' && params_[0] <= '?';
  if (b == '[' && params_.empty()) return StartSequence(State::kLinuxFunction);
  // rxvt ends "CSI 2 $" with a "$" that would otherwise be an intermediate byte.
  const bool is_final = (b >= 0x40 && b <= 0x7e) || (b == '$' && !private_reply);
  if (is_final) {
    state_ = State::kGround;
    return FinishCsi(static_cast<char>(b), out);
  }
  if (params_.size() < kMaxParams) {
    params_.push_back(static_cast<char>(b));
  } else {
    params_overflow_ = true;
  }
}

// "CSI 4 ; height ; width t": the answer to the text-area question, no key.
static bool IsTextAreaReport(char final_byte, const Params& p) {
  constexpr int kTextAreaReport = 4;
  return final_byte == 't' && p.fields.size() == 3 && p.Number(0, -1) == kTextAreaReport;
}

// "CSI ? 69 ; Ps $ y": the answer to the question about DECLRMM.
static bool IsSideMarginsReport(char final_byte, const Params& p) {
  constexpr int kSideMarginsMode = 69;
  return final_byte == 'y' && p.has_intermediate && p.Number(0, -1) == kSideMarginsMode;
}

// Set (1), reset (2) or set for good (3): the terminal has the mode and it
// can be switched on; 0 (unknown) and 4 (reset for good) leave no margins.
static bool SideMarginsUsable(const Params& p) {
  const int state = p.Number(1, 0);
  return state >= 1 && state <= 3;
}

void KeyDecoder::FinishCsi(char final_byte, std::vector<KeyEvent>& out) {
  if (params_overflow_) return;
  const Params p = ParseParams(params_);
  const int extra = alt_prefix_ ? kAltMod : kNoMod;
  if (p.prefix == '?') {
    // Replies to the start-up queries, never keys.
    if (final_byte == 'u') keyboard_reply_seen_ = true;
    if (final_byte == 'c') device_attributes_seen_ = true;
    if (IsSideMarginsReport(final_byte, p)) side_margins_ = SideMarginsUsable(p);
    return;
  }
  if (p.prefix != 0 || p.has_intermediate) return;
  if (IsTextAreaReport(final_byte, p)) {
    text_area_ = PixelArea{p.Number(2, 0), p.Number(1, 0)};
    return;
  }
  if (final_byte == 'u') return EmitKittySequence(p, extra, out);
  std::optional<KeyEvent> key;
  if (auto tilde = TildeFinalKey(final_byte, p, extra)) {
    key = tilde;
  } else {
    key = LetterFinalKey(kCsiLetterKeys, final_byte, p, extra);
  }
  if (key) Emit(std::move(*key), out);
}

void KeyDecoder::StepLinuxFunction(uint8_t b, std::vector<KeyEvent>& out) {
  state_ = State::kGround;
  if (b >= 'A' && b <= 'E') return Emit(NamedKey(kLinuxFunctionKeys[b - 'A'], kNoMod), out);
  if (BreaksSequence(b)) StepGround(b, out);
}

void KeyDecoder::StepSs3(uint8_t b, std::vector<KeyEvent>& out) {
  if (BreaksSequence(b)) {
    state_ = State::kGround;
    return StepGround(b, out);
  }
  if (b >= '0' && b <= '9') {
    // old xterm: "SS3 5 P" = Ctrl+F1
    if (params_.size() < kMaxParams) {
      params_.push_back(static_cast<char>(b));
    } else {
      params_overflow_ = true;
    }
    return;
  }
  state_ = State::kGround;
  if (b < 0x40 || params_overflow_) return;
  const int extra = alt_prefix_ ? kAltMod : kNoMod;
  // The digit is the modifier, as the second field of a CSI would be.
  const Params p = ParseParams(params_.empty() ? "" : "1;" + params_);
  if (auto key = LetterFinalKey(kSs3LetterKeys, static_cast<char>(b), p, extra)) {
    return Emit(std::move(*key), out);
  }
  for (const KeypadKey& k : kSs3KeypadKeys) {
    if (k.final_byte == static_cast<char>(b)) return Emit(CharKey(k.text, false), out);
  }
}

void KeyDecoder::StepUtf8(uint8_t b, std::vector<KeyEvent>& out) {
  if ((b & 0xC0) != 0x80) {
    state_ = State::kGround;  // a broken character is dropped
    return StepGround(b, out);
  }
  utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
  if (--utf8_needed_ > 0) return;
  state_ = State::kGround;
  FinishUtf8(out);
}

void KeyDecoder::FinishUtf8(std::vector<KeyEvent>& out) {
  const char32_t cp = utf8_value_;
  if (utf8_drop_ || cp < utf8_minimum_ || cp > 0x10FFFF) return;
  if (cp >= 0xD800 && cp <= 0xDFFF) return;
  Emit(NonAsciiKey(cp, false), out);
}

}  // namespace he
