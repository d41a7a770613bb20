// The command line before the terminal is touched: the options, and the words
// that name the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace he {

enum class StartAction { kEdit, kShowHelp, kShowVersion, kRefuse };

struct Options {
  StartAction action = StartAction::kEdit;
  bool read_only = false;
  std::string file_name;     // the remaining words joined by single blanks
  std::string refused_word;  // the unknown option, when refused
};

// Words starting with "-" before "--" and before the first other word are
// options; an unknown one refuses the whole command line, ahead of any help or
// version request.
Options ParseOptions(const std::vector<std::string_view>& words);
Options ParseOptions(int argc, const char* const* argv);

std::string UsageText();
std::string VersionText();

inline constexpr int kExitUsage = 2;

}  // namespace he
