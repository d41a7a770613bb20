// A whole editor session without a terminal: a scratch directory that is the
// current directory while the session lives, fixture files in it, a scripted
// console, and the real grid to assert on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "edit/commands.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/file_services.h"
#include "help/commands.h"
#include "restructure/commands.h"
#include "screen/text_screen.h"
#include "search/commands.h"
#include "support/key_list.h"
#include "support/scripted_console.h"
#include "view/commands.h"

namespace he::test {

// A fresh directory under the system's temporary directory, removed with all
// its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

class Session {
 public:
  Session();
  ~Session();

  // Writes a fixture file in the scratch directory; returns its name.
  std::string Fixture(const std::string& name, const std::string& bytes);
  std::string FileBytes(const std::string& name) const { return dir.Read(name); }

  // Runs the editor on the command line until Escape or the end of the script.
  int Run(const std::string& command_line);
  // Start-up only, without the main loop: for tests of single commands.
  void Start(const std::string& command_line);
  // Start-up on a fixture, then its page at `page` read and drawn as the main
  // loop draws it before it waits for a key.
  void ShowPage(const std::string& name, const std::string& bytes, uint64_t page = 0);

  std::string Text(int row, int col = 1, int length = 80) const;
  int AttrAt(int row, int col) const { return screen.ReadCellAttr(row, col); }
  uint8_t CharAt(int row, int col) const { return screen.ReadCellChar(row, col); }

  ScratchDir dir;
  ScriptedConsole console;
  TextScreen screen{console};
  FileTable files;
  Editor ed{screen, files};

 private:
  std::string old_cwd_;
};

// The status row's field, blanks and all.
std::string StatusRow(const Session& s);
// The status row's field without its trailing blanks.
std::string TrimmedStatusRow(const Session& s);

// Types an answer at a prompt, one key a character, and Enter.
void TypeAnswer(Session& s, const std::string& answer);

// Types the keys (and J, A to confirm a write when asked) and runs the main
// loop until it has read them all.
void Keys(Session& s, const KeyList& keys, bool confirm = false);
// The keys that go to a hex address.
KeyList GoTo(const std::string& hex_address);

// n bytes of a repeating, recognisable pattern: byte i is (i * 7 + 3) mod 256.
std::string PatternBytes(size_t n);

}  // namespace he::test
