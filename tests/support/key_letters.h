// Short names for the keys that key scripts use most, so that a script
// reads as the keys pressed: Repeat(R, 20) + KeyList{BS, Ent}.
#pragma once

#include <string>

#include "screen/keys.h"

namespace he::test {

// NOLINTBEGIN(readability-identifier-naming): named as the keys they press
inline const std::string R = keys::Right, L = keys::Left, U = keys::Up, D = keys::Down,
                         T = keys::Tab, BS = keys::Backspace, Esc = keys::Escape, Ent = keys::Enter;
// NOLINTEND(readability-identifier-naming)

}  // namespace he::test
