// he: a hex editor for the terminal.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "app/command_keys.h"
#include "app/options.h"
#include "app/stderr_texts.h"
#include "editor/console_policy.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/created_files.h"
#include "files/file_services.h"
#include "files/termination_guard.h"
#include "screen/text_screen.h"
#include "terminal/signals.h"
#include "terminal/terminal_console.h"

namespace {

// Exit status when the answer could not be written.
constexpr int kExitWriteFailed = 1;
// Exit status when memory ran out before the screen was set up.
constexpr int kExitNoMemory = 1;

// Writes the answer to standard output and makes sure it arrived: a full
// disk or a closed pipe must not pass for a shown help text.
int PrintAnswer(const std::string& text) {
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) != EOF;
  if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fputs(he::OutputFailedText(errno != 0 ? errno : EIO).c_str(), stderr);
  return kExitWriteFailed;
}

// Help, version and refusals need no terminal: they are answered first.
int AnswerWithoutTerminal(const he::Options& options) {
  switch (options.action) {
    case he::StartAction::kShowHelp:
      return PrintAnswer(he::UsageText());
    case he::StartAction::kShowVersion:
      return PrintAnswer(he::VersionText());
    default:
      std::fputs(he::RefusalText(options.refused_word).c_str(), stderr);
      return he::kExitUsage;
  }
}

int RunProgram(int argc, char** argv) {
  const he::Options options = he::ParseOptions(argc, argv);
  if (options.action != he::StartAction::kEdit) return AnswerWithoutTerminal(options);
  if (!he::OnATerminal(STDIN_FILENO, STDOUT_FILENO)) {
    std::fputs(he::NoTerminalText().c_str(), stderr);
    return 2;
  }
  // Handlers first, so no signal can leave the terminal raw once Start has run.
  he::InstallSignalHandlers();
  he::SetTerminationGuardHooks({&he::EnterSafeSection, &he::LeaveSafeSection});
  he::SetLastAct(&he::RemoveUnusedCreatedFiles);  // a name typed by mistake leaves nothing
  he::TerminalOptions terminal;
  terminal.scroll_bands = {{he::kPageFirstRow, he::kPageLastRow}};
  terminal.on_interrupt = [] { he::RequestTermination(he::kCtrlCEndsAs); };
  terminal.too_small_notice = he::TooSmallNotice;
  he::TerminalConsole console(terminal);
  if (const he::TerminalOutcome started = console.Start(); !started) {
    std::fputs(he::TerminalFailedText(started.error()).c_str(), stderr);
    return 2;
  }
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  ed.ReadOnly = options.read_only;
  const int code = he::RunEditor(ed, options.file_name, he::CommandKeys());
  console.Stop();
  return code;
}

}  // namespace

// Once the screen is set up, every command that runs out of memory ends with
// a message on it; only what comes before may end the program for it.
int main(int argc, char** argv) {
  try {
    return RunProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fwrite(he::kNoMemoryAtStartText.data(), 1, he::kNoMemoryAtStartText.size(), stderr);
    return kExitNoMemory;
  }
}
