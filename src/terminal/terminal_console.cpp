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
#include <optional>
#include <utility>

#include "screen/keys.h"
#include "screen/screen_map.h"
#include "terminal/sequences.h"
#include "terminal/signals.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_layer.h"
#include "terminal/terminal_mode.h"

namespace he {
namespace {

constexpr char kCtrlC = 3;
constexpr int kStuckOutputMs = 1000;  // a terminal that takes nothing this long is given up

double MonotonicSeconds() {
  timespec ts{};
  ActiveTerminalLayer().clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What TIOCGWINSZ tells: the cells, and the pixels where the terminal fills them in.
struct WindowReading {
  WindowCells cells;
  PixelArea pixels;
  bool operator==(const WindowReading&) const = default;
  bool HasPixels() const { return pixels.width > 0 && pixels.height > 0; }
};

std::optional<WindowReading> ReadWindow(int fd) {
  winsize ws{};
  if (ActiveTerminalLayer().ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return std::nullopt;
  return WindowReading{{ws.ws_col, ws.ws_row}, {ws.ws_xpixel, ws.ws_ypixel}};
}

// The size the program asks for: at least its screen, and no smaller than
// the window already is in either direction.
WindowCells WantedSize(WindowCells now) {
  return {std::max(now.cols, kScreenCols), std::max(now.rows, kScreenRows)};
}

// A window that grew or shrank by cells grew or shrank by pixels the same way.
bool PixelsFollow(int cells_before, int cells_after, int pixels_before, int pixels_after) {
  if (cells_after == cells_before) return true;
  return cells_after > cells_before ? pixels_after > pixels_before : pixels_after < pixels_before;
}

bool PixelsFollowCells(WindowCells cells_before, WindowCells cells_after, PixelArea before,
                       PixelArea after) {
  return PixelsFollow(cells_before.cols, cells_after.cols, before.width, after.width) &&
         PixelsFollow(cells_before.rows, cells_after.rows, before.height, after.height);
}

// Whether a read of `fd` would return at once (bytes, the end, or an error).
bool InputWaiting(int fd) {
  pollfd in{fd, POLLIN, 0};
  return ActiveTerminalLayer().poll(&in, 1, 0) > 0;
}

bool IsCtrlC(const KeyEvent& key) {
  return key.text.size() == 1 && key.text[0] == kCtrlC;
}

// One write for the whole update, carried through partial writes.
void WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ActiveTerminalLayer().write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (ActiveTerminalLayer().poll(&out, 1, kStuckOutputMs) <= 0) return;
    } else {
      return;  // the terminal is gone; the input side will notice
    }
  }
}

}  // namespace

class TerminalConsole::Impl {
 public:
  explicit Impl(TerminalOptions options) : options_(std::move(options)) {}

  TerminalOutcome Start();
  void Stop();
  void Present(const ScreenView& view);
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms);
  void Beep() {
    if (started_) Write(std::string_view(&seq::kBell, 1));
  }
  bool KeyboardProtocolActive() const { return started_ && mode_.keyboard_pushed(); }
  void Suspend() {
    if (started_) SuspendProcessGroup();
  }

 private:
  TerminalOutcome SetUpTerminal();
  void QueryKeyboardProtocol();
  void AwaitKeyboardAnswer(double seconds);
  void TakeKeyboardAnswer();
  double NeededAnswerWait() const {
    return std::max(options_.reply_wait_seconds, kNeededAnswerSeconds);
  }
  void UpdateSize();
  bool WindowTooSmall() const;
  void ResizeIfSmall();
  void RequestSize(WindowCells size);
  std::optional<PixelArea> AskTextArea();
  bool ReallyResized(const WindowReading& before, const WindowReading& after,
                     std::optional<PixelArea> area_before);
  void PutBack(const WindowReading& before, const WindowReading& refused);
  void JudgeResizeAnswer(bool late);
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
  // A reading the window gave after a resize it did not make: while the
  // terminal keeps telling it, the size from before the request holds.
  std::optional<WindowReading> refused_reading_;
  // A resize request the window has not answered yet.
  struct ResizeAsked {
    WindowReading before;
    WindowCells asked;
    std::optional<PixelArea> area_before;
  };
  std::optional<ResizeAsked> unanswered_;
  std::vector<KeyEvent> early_keys_;     // typed while Start waited for replies
  bool keyboard_query_pending_ = false;  // asked, and no answer yet
  // The painter holds the last view presented, painted again after a resize
  // or a continue.
  bool have_view_ = false;
};

TerminalOutcome TerminalConsole::Impl::Start() {
  if (started_) return {};
  if (TerminalOutcome set_up = SetUpTerminal(); !set_up) return set_up;
  started_ = true;
  const bool utf8 = options_.utf8.value_or(LocaleIsUtf8());
  input_.Start(options_.in_fd, utf8, EraseByteFrom(mode_.saved()));
  painter_.Configure({utf8, options_.true_colour.value_or(TrueColourWanted()),
                      options_.scroll_bands, options_.side_margins.value_or(false)});
  Write(seq::SetupSequence());
  QueryKeyboardProtocol();
  UpdateSize();
  ResizeIfSmall();
  return {};
}

// The watch goes up before raw mode, so that no signal can leave the
// terminal raw once it is.
TerminalOutcome TerminalConsole::Impl::SetUpTerminal() {
  if (TerminalOutcome saved = mode_.Save(options_.in_fd, options_.out_fd); !saved) return saved;
  if (TerminalOutcome watched = watch_.Start(mode_.emergency()); !watched) return watched;
  if (TerminalOutcome raw = mode_.MakeRaw(); !raw) {
    watch_.Stop([] {});
    return raw;
  }
  return {};
}

// Asks whether the terminal speaks the progressive keyboard protocol, and
// waits a moment for the answer; one that comes later is taken by Poll.
void TerminalConsole::Impl::QueryKeyboardProtocol() {
  if (options_.reply_wait_seconds <= 0) return;
  Write(std::string(seq::kQueryKeyboard) + std::string(seq::kQuerySideMargins) +
        std::string(seq::kQueryDevice));
  keyboard_query_pending_ = true;
  AwaitKeyboardAnswer(options_.reply_wait_seconds);
}

// Waits up to `seconds` for the answer to the keyboard query, if it has not
// come yet, and takes it.
void TerminalConsole::Impl::AwaitKeyboardAnswer(double seconds) {
  if (!keyboard_query_pending_) return;
  input_.AwaitDeviceAttributes(&MonotonicSeconds, seconds, early_keys_);
  TakeKeyboardAnswer();
}

// The keyboard flags say the protocol is there; device attributes without
// them say it is not. Until either comes, keys are read the legacy way.
void TerminalConsole::Impl::TakeKeyboardAnswer() {
  if (!keyboard_query_pending_) return;
  if (input_.KeyboardFlagsReplySeen()) {
    keyboard_query_pending_ = false;
    // The emergency restore learns of the pop before the push goes out, so
    // that no signal in between can leave the mode pushed.
    mode_.SetKeyboardPushed(true);
    Write(seq::kKeyboardMode.setup);
  } else if (input_.DeviceAttributesSeen()) {
    keyboard_query_pending_ = false;
  }
}

void TerminalConsole::Impl::Stop() {
  if (!started_) return;
  started_ = false;
  watch_.Stop([this] {
    Write(mode_.RestoreBytes());
    mode_.PutBack();
  });
  mode_.SetKeyboardPushed(false);
  keyboard_query_pending_ = false;
  mode_.SetSizeToPutBack(std::nullopt);
  unanswered_.reset();
  painter_.Forget();
}

void TerminalConsole::Impl::UpdateSize() {
  JudgeResizeAnswer(true);
  const std::optional<WindowReading> reading = ReadWindow(options_.out_fd);
  if (!reading) {
    // A terminal that does not tell its size is taken to be large enough.
    term_cols_ = std::max(options_.width_when_unknown, kScreenCols);
    term_rows_ = kScreenRows;
    painter_.SetWindowWidth(term_cols_);
    return;
  }
  if (reading == refused_reading_) return;
  refused_reading_.reset();
  term_cols_ = reading->cells.cols;
  term_rows_ = reading->cells.rows;
  painter_.SetWindowWidth(term_cols_);
}

bool TerminalConsole::Impl::WindowTooSmall() const {
  return term_cols_ < kScreenCols || term_rows_ < kScreenRows;
}

// A terminal too small for the screen is asked to grow. Some say yes and
// report the new size without the window changing: the resize is believed
// only when the pixels followed the cells, and one that did not happen is
// taken back, leaving the notice on the window as it really is. A window
// that did change gets its old size back on the way out.
void TerminalConsole::Impl::ResizeIfSmall() {
  const std::optional<WindowReading> before = ReadWindow(options_.out_fd);
  if (!WindowTooSmall() || !before) return;
  // The next question forgets the answers so far: the keyboard's comes first.
  AwaitKeyboardAnswer(NeededAnswerWait());
  const std::optional<PixelArea> area_before = before->HasPixels() ? std::nullopt : AskTextArea();
  const WindowCells asked = WantedSize(before->cells);
  RequestSize(asked);
  unanswered_ = ResizeAsked{*before, asked, area_before};
  JudgeResizeAnswer(false);
  UpdateSize();
}

// The window's answer, once its size changed: within the wait any change
// is the answer; later only the size asked for is (another is the user's own
// resize, and ends the wait for an answer).
void TerminalConsole::Impl::JudgeResizeAnswer(bool late) {
  if (!unanswered_) return;
  const std::optional<WindowReading> now = ReadWindow(options_.out_fd);
  if (!now || now->cells == unanswered_->before.cells) return;
  const ResizeAsked request = *unanswered_;
  unanswered_.reset();
  if (late && now->cells != request.asked) return;
  if (ReallyResized(request.before, *now, request.area_before)) {
    mode_.SetSizeToPutBack(request.before.cells);
  } else {
    PutBack(request.before, *now);
  }
}

// Sends the request and waits a moment for the window to follow it.
void TerminalConsole::Impl::RequestSize(WindowCells size) {
  Write(seq::ResizeRequest(size));
  pollfd fd{watch_.wake_fd(), POLLIN, 0};
  if (ActiveTerminalLayer().poll(&fd, 1, static_cast<int>(options_.resize_wait_seconds * 1000)) > 0)
    watch_.TakeWakes();
}

// The text area in pixels, for terminals that leave TIOCGWINSZ's pixels empty.
std::optional<PixelArea> TerminalConsole::Impl::AskTextArea() {
  if (options_.reply_wait_seconds <= 0) return std::nullopt;
  input_.ForgetReplies();
  Write(std::string(seq::kAskTextArea) + std::string(seq::kQueryDevice));
  input_.AwaitDeviceAttributes(&MonotonicSeconds, NeededAnswerWait(), early_keys_);
  return input_.TextAreaReply();
}

// Without pixels to compare by, the cells are believed.
bool TerminalConsole::Impl::ReallyResized(const WindowReading& before, const WindowReading& after,
                                          std::optional<PixelArea> area_before) {
  if (before.HasPixels()) {
    return PixelsFollowCells(before.cells, after.cells, before.pixels, after.pixels);
  }
  if (!area_before) return true;
  const std::optional<PixelArea> area_after = AskTextArea();
  return !area_after || PixelsFollowCells(before.cells, after.cells, *area_before, *area_after);
}

// The terminal is told its old size again, and the program goes by that size
// even while the terminal keeps reporting the one it did not make.
void TerminalConsole::Impl::PutBack(const WindowReading& before, const WindowReading& refused) {
  RequestSize(before.cells);
  refused_reading_ = refused;
  term_cols_ = before.cells.cols;
  term_rows_ = before.cells.rows;
  painter_.SetWindowWidth(term_cols_);
  // What the terminal showed before its false resize may have come back
  // with it: the notice is painted whole again.
  painter_.Forget();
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
  if (!options_.side_margins) {
    if (const std::optional<bool> margins = input_.SideMarginsReply())
      painter_.SetSideMargins(*margins);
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
  const int n =
      ActiveTerminalLayer().poll(fds, 2, input_.WaitMs(MonotonicSeconds(), deadline, timeout_ms));
  if (n < 0 && errno != EINTR) input_.Close();
  if (n <= 0) return;
  if (fds[1].revents & POLLIN) {
    RedrawAfterWake();
    // Judging a resize may have asked the terminal and read what was waiting.
    if (!InputWaiting(input_.fd())) fds[0].revents = 0;
  }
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
    TakeKeyboardAnswer();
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

TerminalOutcome TerminalConsole::Start() {
  return impl_->Start();
}

void TerminalConsole::Stop() {
  impl_->Stop();
}

void TerminalConsole::Present(const ScreenView& view) {
  impl_->Present(view);
}

bool OnATerminal(int in_fd, int out_fd) {
  return ActiveTerminalLayer().isatty(in_fd) && ActiveTerminalLayer().isatty(out_fd);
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
  while (ActiveTerminalLayer().nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void TerminalConsole::Beep() {
  impl_->Beep();
}

void TerminalConsole::Suspend() {
  impl_->Suspend();
}

bool TerminalConsole::KeyboardProtocolActive() const {
  return impl_->KeyboardProtocolActive();
}

}  // namespace he
