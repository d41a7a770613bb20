// The Dutch words for what went wrong with a file: the editor room turns the
// files room's errors into the texts the status area shows.
#pragma once

#include <cstddef>
#include <string>

namespace he {

// A short Dutch reason for an errno value, at most kMaxReasonLength
// characters: the longest that lets every failure message built around one
// fit the status area (editor/status_texts.h; their tests check both).
inline constexpr size_t kMaxReasonLength = 13;
std::string ReasonText(int error);

}  // namespace he
