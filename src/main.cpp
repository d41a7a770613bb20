// he: a hex editor for the terminal.
#include <unistd.h>

#include <cstdio>

#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/file_services.h"
#include "screen/text_screen.h"
#include "terminal/safe_point.h"
#include "terminal/terminal_console.h"

int main(int argc, char** argv) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "he: standard input and output must be a terminal\n");
    return 2;
  }
  // Handlers first, so no signal can leave the terminal raw once Start has run.
  he::InstallSignalHandlers();
  he::TerminalConsole console;
  std::string error;
  if (!console.Start(error)) {
    std::fprintf(stderr, "he: %s\n", error.c_str());
    return 2;
  }
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  const int code = he::RunEditor(ed, he::CommandLineText(argc, argv));
  console.Stop();
  return code;
}
