// he: a hex editor for the terminal.
#include <unistd.h>

#include <cstdio>

#include "app/command_keys.h"
#include "app/options.h"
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

// Help, version and refusals need no terminal: they are answered first.
int AnswerWithoutTerminal(const he::Options& options) {
  switch (options.action) {
    case he::StartAction::kShowHelp:
      std::fputs(he::UsageText().c_str(), stdout);
      return 0;
    case he::StartAction::kShowVersion:
      std::fputs(he::VersionText().c_str(), stdout);
      return 0;
    default:
      std::fputs(he::RefusalText(options.refused_word).c_str(), stderr);
      return he::kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const he::Options options = he::ParseOptions(argc, argv);
  if (options.action != he::StartAction::kEdit) return AnswerWithoutTerminal(options);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "he: standard input and output must be a terminal\n");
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
  std::string error;
  if (!console.Start(error)) {
    std::fprintf(stderr, "he: %s\n", error.c_str());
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
