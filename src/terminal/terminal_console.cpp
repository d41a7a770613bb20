// The terminal console: the mode, the signal watch, the input and the painter
// composed; one write per update, and every way out through the mode's restore.
#include "terminal/terminal_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "screen/keys.h"
#include "screen/screen_map.h"
#include "terminal/sequences.h"
#include "terminal/signals.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_mode.h"

namespace he {
namespace {

constexpr char kCtrlC = 3;
constexpr int kStuckOutputMs = 1000;  // a terminal that takes nothing this long is given up

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool IsCtrlC(const KeyEvent& key) {
  return key.text.size() == 1 && key.text[0] == kCtrlC;
}

// One write for the whole update, carried through partial writes.
void WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, kStuckOutputMs) <= 0) return;
    } else {
      return;  // the terminal is gone; the input side will notice
    }
  }
}

}  // namespace

class TerminalConsole::Impl {
 public:
  explicit Impl(TerminalOptions options) : options_(std::move(options)) {}

  bool Start(std::string& error);
  void Stop();
  void Present(const ScreenView& view);
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms);
  void Beep() {
    if (started_) Write(std::string_view(&seq::kBell, 1));
  }
  bool KeyboardProtocolActive() const { return started_ && mode_.keyboard_pushed(); }

 private:
  bool SetUpTerminal(std::string& error);
  void QueryKeyboardProtocol();
  void UpdateSize();
  bool WindowTooSmall() const;
  void RequestSizeIfSmall();
  bool TakeResume();
  void RedrawAfterWake();
  void Paint();
  void DeliverKeys(std::vector<KeyEvent>& keys, std::vector<KeyEvent>& out);
  void WaitAndRead(double deadline, int timeout_ms, std::vector<KeyEvent>& keys);
  void Write(std::string_view bytes) { WriteAll(options_.out_fd, bytes); }

  TerminalOptions options_;
  TerminalMode mode_;
  TerminalWatch watch_;
  TerminalInput input_;
  Painter painter_;
  bool started_ = false;
  int term_cols_ = kScreenCols, term_rows_ = kScreenRows;
  std::vector<KeyEvent> early_keys_;  // typed while Start waited for replies
  // The painter holds the last view presented, painted again after a resize
  // or a continue.
  bool have_view_ = false;
};

bool TerminalConsole::Impl::Start(std::string& error) {
  if (started_) return true;
  if (!SetUpTerminal(error)) return false;
  started_ = true;
  const bool utf8 = options_.utf8.value_or(LocaleIsUtf8());
  input_.Start(options_.in_fd, utf8, EraseByteFrom(mode_.saved()));
  painter_.Configure(
      {utf8, options_.true_colour.value_or(TrueColourWanted()), options_.scroll_bands});
  Write(seq::SetupSequence());
  QueryKeyboardProtocol();
  UpdateSize();
  RequestSizeIfSmall();
  return true;
}

// The watch goes up before raw mode, so that no signal can leave the
// terminal raw once it is.
bool TerminalConsole::Impl::SetUpTerminal(std::string& error) {
  if (!mode_.Save(options_.in_fd, options_.out_fd, error)) return false;
  if (!watch_.Start(mode_.emergency(), error)) return false;
  if (!mode_.MakeRaw(error)) {
    watch_.Stop([] {});
    return false;
  }
  return true;
}

// Asks whether the terminal speaks the progressive keyboard protocol.
void TerminalConsole::Impl::QueryKeyboardProtocol() {
  if (options_.reply_wait_seconds <= 0) return;
  Write(std::string(seq::kQueryKeyboard) + std::string(seq::kQueryDevice));
  if (!input_.AwaitQueryReplies(&MonotonicSeconds, options_.reply_wait_seconds, early_keys_)) {
    return;
  }
  // The emergency restore learns of the pop before the push goes out, so
  // that no signal in between can leave the mode pushed.
  mode_.SetKeyboardPushed(true);
  Write(seq::kKeyboardMode.setup);
}

void TerminalConsole::Impl::Stop() {
  if (!started_) return;
  started_ = false;
  watch_.Stop([this] {
    Write(mode_.RestoreBytes());
    mode_.PutBack();
  });
  mode_.SetKeyboardPushed(false);
  painter_.Forget();
}

void TerminalConsole::Impl::UpdateSize() {
  winsize ws{};
  if (ioctl(options_.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    term_cols_ = ws.ws_col;
    term_rows_ = ws.ws_row;
  } else {
    // A terminal that does not tell its size is taken to be large enough.
    term_cols_ = kScreenCols;
    term_rows_ = kScreenRows;
  }
}

bool TerminalConsole::Impl::WindowTooSmall() const {
  return term_cols_ < kScreenCols || term_rows_ < kScreenRows;
}

// A terminal too small for the screen is asked to grow, and given a moment.
void TerminalConsole::Impl::RequestSizeIfSmall() {
  if (!WindowTooSmall()) return;
  Write(seq::kRequestSize);
  pollfd fd{watch_.wake_fd(), POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(options_.resize_wait_seconds * 1000)) > 0) watch_.TakeWakes();
  UpdateSize();
}

// After a stop the terminal shows the shell's lines and its own settings:
// the keyboard mode goes out again and the next paint is a whole one.
bool TerminalConsole::Impl::TakeResume() {
  if (!started_ || !watch_.TakeResume()) return false;
  // Only a suspend popped the keyboard mode; a bare continue left it pushed.
  if (watch_.TakeKeyboardPopped() && mode_.keyboard_pushed()) Write(seq::kKeyboardMode.setup);
  UpdateSize();
  painter_.Forget();
  return true;
}

void TerminalConsole::Impl::Present(const ScreenView& view) {
  painter_.Take(view);
  have_view_ = true;
  Paint();
}

void TerminalConsole::Impl::Paint() {
  if (!have_view_ || !started_) return;
  TakeResume();
  // Long work refreshes without a key wait: a resize meanwhile counts here too.
  if (watch_.TakeWakes()) {
    UpdateSize();
    painter_.Forget();
  }
  if (!WindowTooSmall()) {
    Write(painter_.Paint());
    return;
  }
  const std::string notice =
      options_.too_small_notice ? options_.too_small_notice(term_cols_, term_rows_) : "";
  Write(painter_.PaintNotice(notice, term_cols_, term_rows_));
}

// A resize or a continue woke the wait: everything is drawn again.
void TerminalConsole::Impl::RedrawAfterWake() {
  const bool resized = watch_.TakeWakes();
  const bool resumed = TakeResume();
  if (!resized && !resumed) return;
  UpdateSize();
  painter_.Forget();
  Paint();
}

// Ctrl+C goes to the program's handler; while the window is too small every
// other key is dropped, Escape ending the input.
void TerminalConsole::Impl::DeliverKeys(std::vector<KeyEvent>& keys, std::vector<KeyEvent>& out) {
  for (KeyEvent& key : keys) {
    if (IsCtrlC(key) && options_.on_interrupt) {
      options_.on_interrupt();
    } else if (!WindowTooSmall()) {
      out.push_back(std::move(key));
    } else if (key.text == keys::Escape) {
      input_.Close();
    }
  }
  keys.clear();
}

// Waits for input, a wake-up or the nearer deadline, and reads what came; a
// failed wait ends the input.
void TerminalConsole::Impl::WaitAndRead(double deadline, int timeout_ms,
                                        std::vector<KeyEvent>& keys) {
  pollfd fds[2] = {{input_.fd(), POLLIN, 0}, {watch_.wake_fd(), POLLIN, 0}};
  const int n = poll(fds, 2, input_.WaitMs(MonotonicSeconds(), deadline, timeout_ms));
  if (n < 0 && errno != EINTR) input_.Close();
  if (n <= 0) return;
  if (fds[1].revents & POLLIN) RedrawAfterWake();
  if (fds[0].revents & POLLNVAL) {
    input_.Close();
  } else if (fds[0].revents != 0) {
    input_.Read(MonotonicSeconds(), keys);
  }
}

bool TerminalConsole::Impl::Poll(std::vector<KeyEvent>& out, int timeout_ms) {
  const size_t before = out.size();
  DeliverKeys(early_keys_, out);
  if (out.size() > before) return true;
  if (input_.closed() || !started_) return false;
  const double deadline = MonotonicSeconds() + (timeout_ms < 0 ? 0 : timeout_ms / 1000.0);
  std::vector<KeyEvent> keys;
  for (;;) {
    input_.Timeout(MonotonicSeconds(), keys);
    DeliverKeys(keys, out);
    if (out.size() > before || input_.closed()) return out.size() > before;
    WaitAndRead(deadline, timeout_ms, keys);
    DeliverKeys(keys, out);
    if (out.size() > before || input_.closed()) return out.size() > before;
    if (timeout_ms == 0) return true;
    if (timeout_ms > 0 && MonotonicSeconds() >= deadline && !input_.Pending()) return true;
  }
}

// --- the Console interface ---

TerminalConsole::TerminalConsole(TerminalOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TerminalConsole::~TerminalConsole() {
  Stop();
}

bool TerminalConsole::Start(std::string& error) {
  return impl_->Start(error);
}

void TerminalConsole::Stop() {
  impl_->Stop();
}

void TerminalConsole::Present(const ScreenView& view) {
  impl_->Present(view);
}

bool TerminalConsole::Poll(std::vector<KeyEvent>& out, int timeout_ms) {
  return impl_->Poll(out, timeout_ms);
}

double TerminalConsole::Now() {
  return MonotonicSeconds();
}

void TerminalConsole::Sleep(double seconds) {
  if (seconds <= 0) return;
  timespec left{};
  left.tv_sec = static_cast<time_t>(seconds);
  left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void TerminalConsole::Beep() {
  impl_->Beep();
}

bool TerminalConsole::KeyboardProtocolActive() const {
  return impl_->KeyboardProtocolActive();
}

}  // namespace he
