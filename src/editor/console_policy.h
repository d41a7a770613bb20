// What the editor asks of a console that can end the program by itself or
// hide the screen: the program's decisions, handed to the terminal by main.
#pragma once

#include <csignal>
#include <string>

#include "screen/screen_map.h"

namespace he {

// Ctrl+C ends the program at once, as the terminal's interrupt would (exit
// code 128 + SIGINT); a running delete, insert or truncation finishes first.
inline constexpr int kCtrlCEndsAs = SIGINT;

// Shown in place of the screen while the window is smaller than it; keys
// typed meanwhile are dropped, except the two it names.
inline std::string TooSmallNotice(int cols, int rows) {
  return "Het venster is te klein: minstens " + std::to_string(kScreenCols) + " x " +
         std::to_string(kScreenRows) + " nodig (nu " + std::to_string(cols) + " x " +
         std::to_string(rows) +
         ")\n"
         "Maak het venster groter. Tot dan werken alleen Esc (stoppen) en Ctrl+C (meteen "
         "stoppen).";
}

}  // namespace he
