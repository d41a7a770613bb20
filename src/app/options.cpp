#include "app/options.h"

#include <array>

// The version comes from the build's one project version; the licence line
// names the terms LICENSE gives in full.
#ifndef HE_VERSION
#error "HE_VERSION must come from the build"
#endif

namespace he {

namespace {

struct OptionWord {
  std::string_view short_form;
  std::string_view long_form;
  void (*apply)(Options&);
};

constexpr std::array kOptionWords{
    OptionWord{"-h", "--help", [](Options& o) { o.action = StartAction::kShowHelp; }},
    OptionWord{"-V", "--version",
               [](Options& o) {
                 if (o.action != StartAction::kShowHelp) o.action = StartAction::kShowVersion;
               }},
    OptionWord{"-r", "--read-only", [](Options& o) { o.read_only = true; }},
};

constexpr std::string_view kEndOfOptions = "--";

const OptionWord* FindOption(std::string_view word) {
  for (const auto& option : kOptionWords)
    if (word == option.short_form || word == option.long_form) return &option;
  return nullptr;
}

}  // namespace

// Options end at "--" or at the first word that is no option, as POSIX
// utilities read them: from there on every word is part of the name.
Options ParseOptions(const std::vector<std::string_view>& words) {
  Options o;
  size_t next = 0;
  for (; next < words.size(); ++next) {
    const std::string_view word = words[next];
    if (word == kEndOfOptions) {
      ++next;
      break;
    }
    if (!word.starts_with('-')) break;
    const OptionWord* option = FindOption(word);
    if (option == nullptr) {
      o.action = StartAction::kRefuse;
      o.refused_word = word;
      return o;
    }
    option->apply(o);
  }
  for (size_t i = next; i < words.size(); ++i) {
    if (i > next) o.file_name += ' ';
    o.file_name += words[i];
  }
  return o;
}

Options ParseOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return ParseOptions(words);
}

std::string UsageText() {
  return "Usage: he [OPTION]... [--] [NAME-WORD...]\n"
         "Edit a file as hexadecimal bytes and characters in the terminal.\n"
         "Options come first: the name starts at the first word that is no option\n"
         "(or after --) and takes every word from there on, also one that begins\n"
         "with '-'. The words are joined by single blanks into one file name; a\n"
         "missing file is created empty (not with --read-only).\n"
         "\n"
         "  -r, --read-only  open the file for reading only: nothing is created,\n"
         "                   written, deleted, inserted or cut\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and the licence and exit\n"
         "  --               end of the options: every word after it names the file\n"
         "\n"
         "Inside the editor F1 shows the keys; he(1) describes them all. u takes\n"
         "back the last change (a page write, its growth or cut, a delete, an\n"
         "insert), again and again back to the file as opened: at most 100 steps,\n"
         "their saved bytes at most half of the free disk, oldest dropped first;\n"
         "r makes the last change taken back again.\n"
         "In a hex search the wildcard is typed as its hex value: 2A for '*'.\n"
         "Exit status: 0 after Escape or at the end of input; 1 when this text\n"
         "cannot be written; 2 for a bad command line or without a terminal;\n"
         "128 + the signal number after a signal (129 when the terminal hangs up,\n"
         "130 after Ctrl+C).\n";
}

std::string VersionText() {
  return "he " HE_VERSION
         "\n"
         "Copyright (c) 2026 The he authors\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace he
