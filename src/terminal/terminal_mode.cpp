// Raw mode, its restore, and the restore a signal handler may run.
#include "terminal/terminal_mode.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "terminal/sequences.h"
#include "terminal/terminal_layer.h"

namespace he {

termios RawMode(termios t) {
  t.c_iflag &= ~(BRKINT |  // a break is no interrupt signal
                 ICRNL |   // Enter stays 13 instead of becoming 10
                 INLCR |   // and 10 stays 10
                 IGNCR |   // 13 is not thrown away
                 INPCK |   // no parity checking
                 ISTRIP |  // all eight bits of a byte (UTF-8 input)
                 IXON);    // Ctrl+S and Ctrl+Q are keys, not flow control
  t.c_oflag &= ~OPOST;     // output bytes go out unchanged: the console sends its own CR LF
  t.c_cflag |= CS8;        // eight-bit characters
  t.c_lflag &= ~(ECHO |    // keys are not echoed; the grid shows what is typed
                 ICANON |  // no line buffering: each byte is read as it comes
                 ISIG |    // Ctrl+C, Ctrl+Z, Ctrl+\ arrive as bytes 3, 26, 28
                 IEXTEN);  // Ctrl+V and Ctrl+O are keys too
  t.c_cc[VMIN] = 1;        // a read returns once one byte is there
  t.c_cc[VTIME] = 0;       // without an inter-byte timer
  return t;
}

// A control byte that is no other key; a printable one, or one of the keys
// below, would hide that key.
uint8_t EraseByteFrom(const termios& t) {
  const uint8_t erase = t.c_cc[VERASE];
  constexpr uint8_t kOtherKeys[] = {0, 3, 9, 10, 13, 27};
  if (erase >= 32 && erase != 127) return 127;
  if (std::find(std::begin(kOtherKeys), std::end(kOtherKeys), erase) != std::end(kOtherKeys)) {
    return 127;
  }
  return erase;
}

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 =
      codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

bool TrueColourWanted() {
  const char* value = std::getenv("COLORTERM");
  return value && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0);
}

namespace {

// Sets the terminal's settings, again after a signal. Async-signal-safe.
int SetSettings(int fd, int when, const termios& settings) {
  int result = 0;
  do {
    result = ActiveTerminalLayer().tcsetattr(fd, when, &settings);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Puts the saved settings back; where waiting for the output (or dropping the
// input) fails, at once all the same: a terminal left raw is worse than a few
// bytes. Async-signal-safe.
void PutSettingsBack(int fd, int when, const termios& settings) {
  if (SetSettings(fd, when, settings) != 0 && when != TCSANOW) SetSettings(fd, TCSANOW, settings);
}

}  // namespace

// --- the emergency restore ---

void EmergencyRestore::Prepare(int in_fd, int out_fd, const termios& saved, const termios& raw) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  saved_ = saved;
  raw_ = raw;
  put_back_.reset();
  SetKeyboardPushed(false);
}

void EmergencyRestore::SetKeyboardPushed(bool pushed) {
  keyboard_pushed_ = pushed;
  Rebuild();
}

void EmergencyRestore::SetSizeToPutBack(std::optional<WindowCells> size) {
  put_back_ = size;
  Rebuild();
}

// The lengths go to zero first and are set last, so that a signal in between
// sends either no bytes or the whole new sequence.
void EmergencyRestore::Rebuild() {
  length_ = 0;
  stop_length_ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool pushed = keyboard_pushed_ != 0;
  const std::string s = seq::ExitSequence(pushed, put_back_);
  const size_t n = std::min(s.size(), sizeof bytes_);
  const size_t stop_n = std::min(seq::RestoreSequence(pushed).size(), n);
  std::memcpy(bytes_, s.data(), n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stop_length_ = static_cast<sig_atomic_t>(stop_n);
  length_ = static_cast<sig_atomic_t>(n);
}

void EmergencyRestore::WriteBytes(sig_atomic_t length) const {
  const ssize_t written = ActiveTerminalLayer().write(out_fd_, bytes_, static_cast<size_t>(length));
  (void)written;  // nothing better to do in a handler
}

void EmergencyRestore::RestoreForExit() const {
  if (out_fd_ < 0) return;
  WriteBytes(length_);
  PutSettingsBack(in_fd_, TCSAFLUSH, saved_);
}

void EmergencyRestore::RestoreForStop() const {
  if (out_fd_ < 0) return;
  WriteBytes(stop_length_);
  PutSettingsBack(in_fd_, TCSADRAIN, saved_);
}

void EmergencyRestore::ReenterRaw() const {
  if (in_fd_ >= 0) SetSettings(in_fd_, TCSANOW, raw_);
}

// --- the mode of one run ---

TerminalOutcome TerminalMode::Save(int in_fd, int out_fd) {
  if (ActiveTerminalLayer().tcgetattr(in_fd, &saved_) != 0)
    return TerminalError{TerminalStep::kReadSettings, errno};
  in_fd_ = in_fd;
  emergency_.Prepare(in_fd, out_fd, saved_, RawMode(saved_));
  return {};
}

TerminalOutcome TerminalMode::MakeRaw() {
  const termios raw = RawMode(saved_);
  if (SetSettings(in_fd_, TCSANOW, raw) != 0) return TerminalError{TerminalStep::kRawMode, errno};
  return {};
}

void TerminalMode::PutBack() const {
  PutSettingsBack(in_fd_, TCSAFLUSH, saved_);
}

std::string TerminalMode::RestoreBytes() const {
  return seq::ExitSequence(keyboard_pushed(), emergency_.size_to_put_back());
}

}  // namespace he
