// Puts the terminal room's real calls back at the end of a test.
#pragma once

#include "terminal/terminal_layer.h"

namespace he::test {

class TerminalLayerGuard {
 public:
  TerminalLayerGuard() : saved_(ActiveTerminalLayer()) {}
  ~TerminalLayerGuard() { ActiveTerminalLayer() = saved_; }
  TerminalLayerGuard(const TerminalLayerGuard&) = delete;
  TerminalLayerGuard& operator=(const TerminalLayerGuard&) = delete;

 private:
  TerminalLayer saved_;
};

}  // namespace he::test
