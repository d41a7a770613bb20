// The terminal console: termios raw mode, the grid mirrored by differences,
// keys through the decoder, and one restore used by every way out.
#include "terminal/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "screen/cp437.h"
#include "terminal/safe_point.h"

namespace he {
namespace {

// --- escape sequences this console sends ---
constexpr const char* kResetColours = "\x1b[0m";       // SGR 0: the terminal's own colours
constexpr const char* kHideCursor = "\x1b[?25l";       // DECTCEM off
constexpr const char* kShowCursor = "\x1b[?25h";       // DECTCEM on
constexpr const char* kAutowrapOff = "\x1b[?7l";       // DECAWM off: the last column does not wrap
constexpr const char* kAutowrapOn = "\x1b[?7h";        // DECAWM on, as shells expect it
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";  // home, erase the whole display
constexpr const char* kQueryKeyboard = "\x1b[?u";      // progressive keyboard enhancement: flags?
constexpr const char* kQueryDevice = "\x1b[c";         // primary device attributes: ends the wait
// Progressive keyboard flags 1|4|8|16: disambiguate, alternate keys, every key
// as CSI u, associated text. With all keys reported, Caps Lock and Shift are
// told apart also for letters, and Escape needs no timeout.
constexpr const char* kPushKeyboardFlags = "\x1b[>29u";
constexpr const char* kPopKeyboard = "\x1b[<u";        // back to the keyboard mode before ours
constexpr const char* kRequestSize = "\x1b[8;43;80t";  // xterm window op: 43 rows, 80 columns
constexpr const char* kBelowFrame = "\x1b[43;1H\r\n";  // the shell prompt goes under the frame
constexpr const char* kResetMargins = "\x1b[r";        // DECSTBM: the whole screen scrolls
constexpr const char* kIndex =
    "\x1b"
    "D";  // IND: at the bottom margin, scroll up
constexpr const char* kReverseIndex =
    "\x1b"
    "M";  // RI: at the top margin, scroll down
constexpr char kBell = '\a';

constexpr int kNoticeRow = 1;

// PC colour numbers in ANSI order: PC 1 is blue, ANSI 1 red, and so on.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
struct Rgb {
  int r, g, b;
};
constexpr Rgb kPcPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Everything the signal handlers may touch: fixed storage, set before use.
struct EmergencyState {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  char bytes[96] = {};
  volatile sig_atomic_t length = 0;
  volatile sig_atomic_t keyboard_pushed = 0;  // the restore bytes pop the keyboard mode
  volatile sig_atomic_t raw_active = 0;       // the suspend handlers may touch the terminal
};
EmergencyState g_emergency;
volatile sig_atomic_t g_wake_fd = -1;
// Bumped by every continue (after a stop or not); the main thread redraws when it moved.
volatile sig_atomic_t g_resume_count = 0;
// A suspend sent the keyboard-mode pop; the resume pushes the mode again.
volatile sig_atomic_t g_keyboard_popped = 0;
struct sigaction g_old_winch {};
struct sigaction g_old_tstp {};
struct sigaction g_old_cont {};
bool g_suspend_handled = false;  // SIGTSTP was not ignored when the console started

void WakeInputWait(char byte) {
  if (g_wake_fd < 0) return;
  ssize_t written = write(g_wake_fd, &byte, 1);
  (void)written;
}

void WriteRestoreBytes() {
  ssize_t written = write(g_emergency.out_fd, g_emergency.bytes, g_emergency.length);
  (void)written;
}

// One write and one tcsetattr: all a signal handler may do.
void EmergencyRestoreTerminal() {
  if (g_emergency.out_fd < 0) return;
  WriteRestoreBytes();
  tcsetattr(g_emergency.in_fd, TCSAFLUSH, &g_emergency.saved);
}

// SIGWINCH only wakes the input wait; the size is read and drawn there.
void OnWindowChange(int) {
  const int saved_errno = errno;
  WakeInputWait('w');
  errno = saved_errno;
}

// Back from a stop (or any continue): raw mode at once, so that keys typed
// from now on are neither echoed nor held for a line; the redraw and the
// keyboard mode follow in the main thread.
void ResumeRawMode() {
  if (!g_emergency.raw_active) return;
  tcsetattr(g_emergency.in_fd, TCSANOW, &g_emergency.raw);
  g_resume_count = g_resume_count + 1;
  WakeInputWait('c');
}

void OnContinue(int) {
  const int saved_errno = errno;
  ResumeRawMode();
  errno = saved_errno;
}

// A suspend request from outside (typed Ctrl+Z is a key): the terminal goes
// back as on exit, the process stops as SIGTSTP would stop it, and raw mode
// returns once it is continued. Inside a safe section the stop is the same:
// the work that must finish whole simply goes on after the continue.
void OnSuspend(int) {
  const int saved_errno = errno;
  if (g_emergency.raw_active) {
    WriteRestoreBytes();
    // Keys typed ahead stay queued for the program: no flush here.
    tcsetattr(g_emergency.in_fd, TCSADRAIN, &g_emergency.saved);
    if (g_emergency.keyboard_pushed) g_keyboard_popped = 1;
  }
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &stop_default, &mine);
  sigset_t only_tstp, before;
  sigemptyset(&only_tstp);
  sigaddset(&only_tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only_tstp, &before);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  ResumeRawMode();
  errno = saved_errno;
}

void InstallSuspendHandlers() {
  struct sigaction current {};
  sigaction(SIGTSTP, nullptr, &current);
  // A program started with SIGTSTP ignored (no job control) stays unstoppable.
  g_suspend_handled = current.sa_handler != SIG_IGN;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, &g_old_cont);
  if (g_suspend_handled) {
    sa.sa_handler = OnSuspend;
    sigaction(SIGTSTP, &sa, &g_old_tstp);
  }
  g_emergency.raw_active = 1;
}

// First thing on the way out, so no suspend can bring raw mode back.
void RemoveSuspendHandlers() {
  g_emergency.raw_active = 0;
  if (g_suspend_handled) sigaction(SIGTSTP, &g_old_tstp, nullptr);
  sigaction(SIGCONT, &g_old_cont, nullptr);
  g_suspend_handled = false;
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

void AppendNumber(std::string& buf, int n) {
  buf += std::to_string(n);
}

std::string ColourParam(int colour, bool background, bool true_colour) {
  if (true_colour) {
    const Rgb& c = kPcPalette[colour];
    return (background ? "48;2;" : "38;2;") + std::to_string(c.r) + ";" + std::to_string(c.g) +
           ";" + std::to_string(c.b);
  }
  const int ansi = kAnsiOfPc[colour % 8];
  const int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  return std::to_string(base + ansi);
}

// The notice shown instead of the screen, broken into lines of at most `width`.
std::vector<std::string> NoticeLines(int cols, int rows, int width) {
  const std::string text = "Het venster is te klein: minstens 80 x 43 nodig (nu " +
                           std::to_string(cols) + " x " + std::to_string(rows) + ")";
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > static_cast<size_t>(width)) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  for (auto& l : lines) l.resize(std::min(l.size(), static_cast<size_t>(std::max(width, 1))));
  return lines;
}

// The raw mode: every key press reaches the program as its bytes, at once.
termios RawMode(termios t) {
  t.c_iflag &= ~(BRKINT |  // a break is no interrupt signal
                 ICRNL |   // Enter stays 13 instead of becoming 10
                 INLCR |   // and 10 stays 10
                 IGNCR |   // 13 is not thrown away
                 INPCK |   // no parity checking
                 ISTRIP |  // all eight bits of a byte (UTF-8 input)
                 IXON);    // Ctrl+S and Ctrl+Q are keys, not flow control
  t.c_oflag &= ~OPOST;     // output bytes go out unchanged: this console sends its own CR LF
  t.c_cflag |= CS8;        // eight-bit characters
  t.c_lflag &= ~(ECHO |    // keys are not echoed; the grid shows what is typed
                 ICANON |  // no line buffering: each byte is read as it comes
                 ISIG |    // Ctrl+C, Ctrl+Z, Ctrl+\ arrive as bytes 3, 26, 28
                 IEXTEN);  // Ctrl+V and Ctrl+O are keys too
  t.c_cc[VMIN] = 1;        // a read returns once one byte is there
  t.c_cc[VTIME] = 0;       // without an inter-byte timer
  return t;
}

// The erase byte of the terminal's settings counts as Backspace when it is a
// control byte that is no other key.
uint8_t EraseByteFrom(const termios& t) {
  const uint8_t erase = t.c_cc[VERASE];
  constexpr uint8_t kOtherKeys[] = {0, 3, 9, 10, 13, 27};
  if (erase >= 32 && erase != 127) return 127;
  for (uint8_t k : kOtherKeys) {
    if (erase == k) return 127;
  }
  return erase;
}

int DigitsOf(int n) {
  return n >= 10 ? 1 + DigitsOf(n / 10) : 1;
}

}  // namespace

TerminalConsole::TerminalConsole(const TerminalOptions& options) : options_(options) {
  ForgetSentScreen();
}

TerminalConsole::~TerminalConsole() {
  Stop();
}

bool TerminalConsole::Start(std::string& error) {
  if (started_) return true;
  true_colour_ = options_.true_colour.value_or(TrueColourWanted());
  utf8_ = options_.utf8.value_or(LocaleIsUtf8());
  decoder_ = KeyDecoder{};
  decoder_.SetUtf8(utf8_);
  input_closed_ = false;
  keyboard_protocol_ = false;
  if (!EnterRawMode(error)) return false;
  started_ = true;
  WriteAll(std::string(kResetColours) + kHideCursor + kAutowrapOff);
  QueryKeyboardProtocol();
  UpdateSize();
  RequestSizeIfSmall();
  ForgetSentScreen();
  notice_shown_ = false;
  return true;
}

bool TerminalConsole::EnterRawMode(std::string& error) {
  if (tcgetattr(options_.in_fd, &saved_termios_) != 0) {
    error = std::string("de terminal is niet in te stellen: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("geen pipe voor de venstergrootte: ") + std::strerror(errno);
    return false;
  }
  decoder_.SetEraseByte(EraseByteFrom(saved_termios_));
  PrepareEmergencyRestore();
  SetEmergencyRestore(&EmergencyRestoreTerminal);
  g_wake_fd = wake_pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnWindowChange;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);
  const termios raw = RawMode(saved_termios_);
  g_emergency.raw = raw;
  if (tcsetattr(options_.in_fd, TCSANOW, &raw) != 0) {
    error = std::string("de terminal is niet in te stellen: ") + std::strerror(errno);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    SetEmergencyRestore(nullptr);
    g_wake_fd = -1;
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
    return false;
  }
  InstallSuspendHandlers();
  seen_resumes_ = g_resume_count;
  return true;
}

std::string TerminalConsole::RestoreSequence() const {
  std::string s = keyboard_protocol_ ? kPopKeyboard : "";
  return s + kResetMargins + kResetColours + kAutowrapOn + kShowCursor + kBelowFrame;
}

// Fills the storage the emergency restore reads; the length goes last so a
// signal in between sees either the old sequence or the new one.
void TerminalConsole::PrepareEmergencyRestore() {
  const std::string s = RestoreSequence();
  g_emergency.length = 0;
  g_emergency.in_fd = options_.in_fd;
  g_emergency.out_fd = options_.out_fd;
  g_emergency.saved = saved_termios_;
  g_emergency.keyboard_pushed = keyboard_protocol_;
  const size_t n = std::min(s.size(), sizeof g_emergency.bytes);
  std::memcpy(g_emergency.bytes, s.data(), n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_emergency.length = static_cast<sig_atomic_t>(n);
}

// Asks whether the terminal speaks the progressive keyboard protocol; the
// device attributes reply that every terminal sends ends the wait early.
void TerminalConsole::QueryKeyboardProtocol() {
  if (options_.reply_wait_seconds <= 0) return;
  WriteAll(std::string(kQueryKeyboard) + kQueryDevice);
  const double deadline = Now() + options_.reply_wait_seconds;
  while (!decoder_.DeviceAttributesSeen() && !input_closed_) {
    const double left = deadline - Now();
    if (left <= 0) break;
    pollfd fd{options_.in_fd, POLLIN, 0};
    const int n = poll(&fd, 1, static_cast<int>(std::ceil(left * 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!ReadInput(early_keys_)) input_closed_ = true;
  }
  if (decoder_.KeyboardFlagsReplySeen()) {
    // The emergency restore learns of the pop before the push goes out, so
    // that no signal in between can leave the mode pushed.
    keyboard_protocol_ = true;
    PrepareEmergencyRestore();
    WriteAll(kPushKeyboardFlags);
  }
}

void TerminalConsole::UpdateSize() {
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

bool TerminalConsole::WindowTooSmall() const {
  return term_cols_ < kScreenCols || term_rows_ < kScreenRows;
}

// A terminal too small for the screen is asked to grow, and given a moment.
void TerminalConsole::RequestSizeIfSmall() {
  if (!WindowTooSmall()) return;
  WriteAll(kRequestSize);
  pollfd fd{wake_pipe_[0], POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(options_.resize_wait_seconds * 1000)) > 0) TakeResize();
  UpdateSize();
}

bool TerminalConsole::TakeResize() {
  char buf[64];
  bool any = false;
  while (wake_pipe_[0] >= 0 && read(wake_pipe_[0], buf, sizeof buf) > 0) any = true;
  return any;
}

void TerminalConsole::ForgetSentScreen() {
  row_unknown_.fill(true);
  term_row_ = term_col_ = 0;
  term_attr_ = -1;
  term_cursor_visible_ = -1;
  clear_needed_ = true;
}

void TerminalConsole::Stop() {
  if (!started_) return;
  started_ = false;
  RemoveSuspendHandlers();
  WriteAll(RestoreSequence());
  tcsetattr(options_.in_fd, TCSAFLUSH, &saved_termios_);
  SetEmergencyRestore(nullptr);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  g_wake_fd = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  keyboard_protocol_ = false;
  ForgetSentScreen();
}

// --- output ---

void TerminalConsole::Present(const ScreenView& view) {
  const size_t n = std::min(view.cells.size(), wanted_.size());
  std::copy_n(view.cells.begin(), n, wanted_.begin());
  cursor_row_ = view.cursor_row;
  cursor_col_ = view.cursor_col;
  cursor_visible_ = view.cursor_visible;
  have_wanted_ = true;
  Paint();
}

// After a stop the terminal shows the shell's lines and its own settings:
// the console's settings go out again and the next paint is a whole one.
bool TerminalConsole::TakeResume() {
  if (!started_ || g_resume_count == seen_resumes_) return false;
  seen_resumes_ = g_resume_count;
  std::string setup = std::string(kResetColours) + kHideCursor + kAutowrapOff;
  // Only a suspend popped the keyboard mode; a bare continue left it pushed.
  if (g_keyboard_popped) {
    g_keyboard_popped = 0;
    if (keyboard_protocol_) setup += kPushKeyboardFlags;
  }
  WriteAll(setup);
  UpdateSize();
  ForgetSentScreen();
  notice_shown_ = false;
  return true;
}

void TerminalConsole::Paint() {
  if (!have_wanted_ || !started_) return;
  TakeResume();
  // Long work refreshes without a key wait: a resize meanwhile counts here too.
  if (TakeResize()) {
    UpdateSize();
    ForgetSentScreen();
    notice_shown_ = false;
  }
  std::string buf;
  if (WindowTooSmall()) {
    if (!notice_shown_) PaintNotice(buf);
  } else {
    if (clear_needed_) {
      buf += kResetColours;
      buf += kAutowrapOff;  // again: the terminal may have been reset meanwhile
      buf += kClearScreen;  // leftovers of a notice or of another size go
      clear_needed_ = false;
    }
    PaintScroll(buf);
    for (int row = 1; row <= kScreenRows; ++row) PaintRow(buf, row);
    PaintCursor(buf);
  }
  WriteAll(buf);
}

void TerminalConsole::PaintNotice(std::string& buf) {
  ForgetSentScreen();
  buf += kResetColours;
  buf += kHideCursor;
  buf += kClearScreen;
  int row = kNoticeRow;
  for (const std::string& line : NoticeLines(term_cols_, term_rows_, term_cols_)) {
    if (row > term_rows_) break;
    buf += "\x1b[" + std::to_string(row++) + ";1H" + line;
  }
  term_cursor_visible_ = 0;
  notice_shown_ = true;
}

// When the page rows moved by one row against what the terminal shows, the
// terminal scrolls them itself and only the new row is sent.
void TerminalConsole::PaintScroll(std::string& buf) {
  if (!options_.scroll_page_rows) return;
  for (int r = kPageFirstRow; r <= kPageLastRow; ++r) {
    if (row_unknown_[r - 1]) return;
  }
  auto row_equal = [&](int new_row, int old_row) {
    const auto* a = &wanted_[(new_row - 1) * kScreenCols];
    const auto* b = &sent_[(old_row - 1) * kScreenCols];
    return std::equal(a, a + kScreenCols, b);
  };
  int same = 0, up = 0, down = 0;
  for (int r = kPageFirstRow; r <= kPageLastRow; ++r) {
    same += row_equal(r, r);
    if (r < kPageLastRow) up += row_equal(r, r + 1);
    if (r > kPageFirstRow) down += row_equal(r, r - 1);
  }
  constexpr int kWorthScrolling = kPageLines / 2;
  const int best = std::max(up, down);
  if (best < kWorthScrolling || best <= same) return;
  const bool scroll_up = up >= down;
  buf += "\x1b[" + std::to_string(kPageFirstRow) + ";" + std::to_string(kPageLastRow) + "r";
  const int edge = scroll_up ? kPageLastRow : kPageFirstRow;
  buf += "\x1b[" + std::to_string(edge) + ";1H";
  buf += scroll_up ? kIndex : kReverseIndex;
  buf += kResetMargins;
  term_row_ = term_col_ = 0;  // the margin changes sent the cursor home
  auto row_ptr = [&](int row) { return sent_.begin() + (row - 1) * kScreenCols; };
  if (scroll_up) {
    std::copy(row_ptr(kPageFirstRow + 1), row_ptr(kPageLastRow + 1), row_ptr(kPageFirstRow));
  } else {
    std::copy_backward(row_ptr(kPageFirstRow), row_ptr(kPageLastRow), row_ptr(kPageLastRow + 1));
  }
  row_unknown_[edge - 1] = true;  // the freed row holds whatever the terminal fills it with
}

void TerminalConsole::PaintRow(std::string& buf, int row) {
  const int base = (row - 1) * kScreenCols;
  const bool all = row_unknown_[row - 1];
  for (int col = 1; col <= kScreenCols; ++col) {
    if (all || !(wanted_[base + col - 1] == sent_[base + col - 1])) PaintCell(buf, row, col);
  }
  row_unknown_[row - 1] = false;
}

void TerminalConsole::PaintCell(std::string& buf, int row, int col) {
  const Cell& cell = wanted_[(row - 1) * kScreenCols + col - 1];
  MoveTo(buf, row, col);
  SetAttr(buf, cell.attr);
  if (utf8_) {
    buf += Cp437Utf8(cell.ch);
  } else {
    buf += Cp437Ascii(cell.ch);
  }
  sent_[(row - 1) * kScreenCols + col - 1] = cell;
  // With autowrap off the cursor stays on the last column, but terminals
  // differ in the details: the next move is made absolute.
  term_col_ = col < kScreenCols ? col + 1 : 0;
}

// The cheapest way to the cell: nothing, writing the unchanged cells between
// again, a move right, or an absolute position.
void TerminalConsole::MoveTo(std::string& buf, int row, int col) {
  if (term_row_ == row && term_col_ == col) return;
  if (term_row_ == row && term_col_ > 0 && col > term_col_) {
    const int gap = col - term_col_;
    const int forward_cost = gap == 1 ? 3 : 3 + DigitsOf(gap);
    size_t rewrite_cost = 0;
    bool can_rewrite = true;
    for (int c = term_col_; c < col && can_rewrite; ++c) {
      const Cell& cell = wanted_[(row - 1) * kScreenCols + c - 1];
      can_rewrite = cell.attr == term_attr_;
      rewrite_cost += utf8_ ? Cp437Utf8(cell.ch).size() : 1;
    }
    if (can_rewrite && rewrite_cost <= static_cast<size_t>(forward_cost)) {
      for (int c = term_col_; c < col; ++c) {
        const uint8_t ch = wanted_[(row - 1) * kScreenCols + c - 1].ch;
        if (utf8_) {
          buf += Cp437Utf8(ch);
        } else {
          buf += Cp437Ascii(ch);
        }
      }
    } else if (gap == 1) {
      buf += "\x1b[C";  // CUF: one column right
    } else {
      buf += "\x1b[";
      AppendNumber(buf, gap);
      buf += 'C';
    }
  } else {
    buf += "\x1b[";  // CUP: absolute position
    AppendNumber(buf, row);
    buf += ';';
    AppendNumber(buf, col);
    buf += 'H';
  }
  term_row_ = row;
  term_col_ = col;
}

// SGR with only the half of the attribute that changed.
void TerminalConsole::SetAttr(std::string& buf, uint8_t attr) {
  if (term_attr_ == attr) return;
  const int fg = attr & 15, bg = attr >> 4;
  std::string params;
  if (term_attr_ < 0) {
    params =
        "0;" + ColourParam(fg, false, true_colour_) + ";" + ColourParam(bg, true, true_colour_);
  } else {
    const int old_fg = term_attr_ & 15, old_bg = term_attr_ >> 4;
    if (fg != old_fg) params = ColourParam(fg, false, true_colour_);
    if (bg != old_bg) {
      if (!params.empty()) params += ';';
      params += ColourParam(bg, true, true_colour_);
    }
  }
  buf += "\x1b[" + params + "m";
  term_attr_ = attr;
}

void TerminalConsole::PaintCursor(std::string& buf) {
  if (cursor_visible_) {
    const int row = std::clamp(cursor_row_, 1, kScreenRows);
    const int col = std::clamp(cursor_col_, 1, kScreenCols);
    if (term_row_ != row || term_col_ != col) {
      term_row_ = 0;  // always absolute: a rewrite of cells would move no cursor
      MoveTo(buf, row, col);
    }
    if (term_cursor_visible_ != 1) buf += kShowCursor;
    term_cursor_visible_ = 1;
  } else {
    if (term_cursor_visible_ != 0) buf += kHideCursor;
    term_cursor_visible_ = 0;
  }
}

// One write for the whole update, carried through partial writes.
void TerminalConsole::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(options_.out_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd fd{options_.out_fd, POLLOUT, 0};
      constexpr int kStuckOutputMs = 1000;
      if (poll(&fd, 1, kStuckOutputMs) <= 0) return;
    } else {
      return;  // the terminal is gone; the input side will notice
    }
  }
}

void TerminalConsole::Beep() {
  if (started_) WriteAll(std::string(1, kBell));
}

// --- input ---

bool TerminalConsole::ReadInput(std::vector<KeyEvent>& out) {
  char buf[4096];
  const ssize_t n = read(options_.in_fd, buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), Now(), out);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;  // end of input, or the terminal hung up (EIO)
}

// Ctrl+C ends the program at once (or at the end of the current safe section).
void TerminalConsole::DeliverKeys(std::vector<KeyEvent>& keys, std::vector<KeyEvent>& out) {
  constexpr char kCtrlC = 3;
  for (KeyEvent& key : keys) {
    if (key.text.size() == 1 && key.text[0] == kCtrlC) {
      RequestTermination(SIGINT);
      continue;
    }
    out.push_back(std::move(key));
  }
  keys.clear();
}

// Milliseconds until the nearer of the caller's deadline and the decoder's.
int TerminalConsole::WaitMs(double deadline_seconds, int timeout_ms) {
  double until = timeout_ms < 0 ? -1 : deadline_seconds;
  const double decoder_deadline = decoder_.Deadline();
  if (decoder_deadline >= 0 && (until < 0 || decoder_deadline < until)) until = decoder_deadline;
  if (until < 0) return -1;
  const double left = until - Now();
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
}

// A resize or a continue woke the wait: everything is drawn again.
void TerminalConsole::RedrawAfterWake() {
  const bool resized = TakeResize();
  const bool resumed = TakeResume();
  if (!resized && !resumed) return;
  UpdateSize();
  ForgetSentScreen();
  notice_shown_ = false;
  Paint();
}

bool TerminalConsole::Poll(std::vector<KeyEvent>& out, int timeout_ms) {
  const size_t before = out.size();
  DeliverKeys(early_keys_, out);
  if (out.size() > before) return true;
  if (input_closed_ || !started_) return false;
  const double deadline = Now() + (timeout_ms < 0 ? 0 : timeout_ms / 1000.0);
  std::vector<KeyEvent> keys;
  for (;;) {
    decoder_.Timeout(Now(), keys);
    DeliverKeys(keys, out);
    if (out.size() > before) return true;
    pollfd fds[2] = {{options_.in_fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int n = poll(fds, 2, WaitMs(deadline, timeout_ms));
    if (n < 0 && errno != EINTR) {
      input_closed_ = true;
      return false;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) RedrawAfterWake();
    if (n > 0 && fds[0].revents != 0) {
      const bool open = (fds[0].revents & POLLNVAL) == 0 && ReadInput(keys);
      DeliverKeys(keys, out);
      if (!open) {
        input_closed_ = true;
        return out.size() > before;
      }
    }
    if (out.size() > before) return true;
    if (timeout_ms >= 0 && Now() >= deadline && !decoder_.Pending()) return true;
    if (timeout_ms == 0) return true;
  }
}

double TerminalConsole::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void TerminalConsole::Sleep(double seconds) {
  if (seconds <= 0) return;
  timespec left{};
  left.tv_sec = static_cast<time_t>(seconds);
  left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace he
