// The terminal's mode for the run: termios raw mode, saved and put back, and
// the emergency restore that signal handlers run on the way out or before a
// stop. The escape sequences of the modes are in terminal/sequences.h.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "terminal/sequences.h"
#include "terminal/terminal_error.h"

namespace he {

// Raw mode: every key press reaches the program as its bytes, at once.
termios RawMode(termios t);
// The terminal's erase byte when it may count as Backspace too; otherwise 127.
uint8_t EraseByteFrom(const termios& t);
// Terminal capabilities the environment tells: the locale's character set,
// and COLORTERM for 24-bit colour.
bool LocaleIsUtf8();
bool TrueColourWanted();

// Fixed storage a signal handler may read, filled before it is published:
// the restore bytes and both settings. Each action is async-signal-safe.
class EmergencyRestore {
 public:
  void Prepare(int in_fd, int out_fd, const termios& saved, const termios& raw);
  // The restore bytes with or without the keyboard-mode pop.
  void SetKeyboardPushed(bool pushed);
  bool keyboard_pushed() const { return keyboard_pushed_ != 0; }
  // The window size the exit puts back; none: the window is left as it is.
  void SetSizeToPutBack(std::optional<WindowCells> size);
  std::optional<WindowCells> size_to_put_back() const { return put_back_; }
  // The terminal back as the program found it, its window size too: one
  // write and one tcsetattr, which drops input nobody will read.
  void RestoreForExit() const;
  // The same before a stop, keeping keys typed ahead for after the continue;
  // the window keeps its size for the resume.
  void RestoreForStop() const;
  // Raw mode again after a continue.
  void ReenterRaw() const;

 private:
  void WriteBytes(sig_atomic_t length) const;
  void Rebuild();

  int in_fd_ = -1;
  int out_fd_ = -1;
  termios saved_{};
  termios raw_{};
  std::optional<WindowCells> put_back_;
  char bytes_[96] = {};
  volatile sig_atomic_t length_ = 0;       // the exit's bytes
  volatile sig_atomic_t stop_length_ = 0;  // the stop's: the same without the resize
  volatile sig_atomic_t keyboard_pushed_ = 0;
};

// The mode of one run: the settings saved, raw mode set, and both put back.
class TerminalMode {
 public:
  // Saves the settings and prepares the emergency restore. Fails when
  // `in_fd` is no terminal.
  TerminalOutcome Save(int in_fd, int out_fd);
  // Raw mode on; fails when the terminal refuses it.
  TerminalOutcome MakeRaw();
  // The saved settings back, input nobody read dropped.
  void PutBack() const;
  // The keyboard mode pushed or popped: the restore bytes follow.
  void SetKeyboardPushed(bool pushed) { emergency_.SetKeyboardPushed(pushed); }
  bool keyboard_pushed() const { return emergency_.keyboard_pushed(); }
  // The window size every way out puts back: the program resized the window.
  void SetSizeToPutBack(std::optional<WindowCells> size) { emergency_.SetSizeToPutBack(size); }
  std::string RestoreBytes() const;
  const termios& saved() const { return saved_; }
  const EmergencyRestore& emergency() const { return emergency_; }

 private:
  int in_fd_ = -1;
  termios saved_{};
  EmergencyRestore emergency_;
};

}  // namespace he
