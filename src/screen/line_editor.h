// The line editor of TextScreen::InputLine: the answer keeps the bytes the
// user typed (a non-ASCII character as its UTF-8), while each character takes
// one cell, shown by its code page 437 glyph or '?'; its keys move and erase
// whole characters. It works only through the text screen's printing and
// cursor, so that an answer is printed by the same rules as everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace he {

class TextScreen;

class LineEditor {
 public:
  explicit LineEditor(TextScreen& screen) : screen_(screen) {}

  // Prints the prompt, edits the answer until Enter and returns its bytes.
  std::string Run(std::string_view prompt);

 private:
  // The answer being typed: one cell per character in `shown`, each
  // character's own bytes in `typed`; `point` counts characters.
  struct Answer {
    std::string shown;
    std::vector<std::string> typed;
    size_t point = 0;
    std::string Bytes() const;
  };

  static std::string TypedCharacter(const KeyEvent& event);
  void Reprint(size_t from, size_t erased, size_t new_point);
  void Insert(const std::string& bytes, size_t count);
  void Erase(size_t at);
  bool ByteKey(unsigned char key);
  void ExtendedKey(unsigned char code);
  void EchoFrom(const std::string& text, size_t from, size_t erase_after);
  void MoveCursorToTextIndex(size_t index);

  TextScreen& screen_;
  Answer answer_;
  // Where the text starts on screen, and the rows scrolled by then: a scroll
  // since moves the start up by as many rows.
  int start_row_ = 1, start_col_ = 1;
  uint64_t scrolled_at_start_ = 0;
};

}  // namespace he
