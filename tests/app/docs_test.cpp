// The README and the manual page speak with one voice: the keys, the options
// and the environment variables each lists are the same, in the same order,
// so that a key documented in one place only (as Ctrl+C once was) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace he {
namespace {

std::vector<std::string> SourceLines(const std::string& name) {
  std::ifstream in(HE_SOURCE_DIR "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Unescaped(std::string text) {
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// A roff tag line as it reads: ".B" and ".I" join their words with blanks,
// the alternating macros (".BR", ".RB", ...) run their words together.
std::string TagText(const std::string& line) {
  const size_t macro_end = line.find(' ');
  const bool alternating = macro_end == 3;
  std::vector<std::string> words;
  for (size_t at = macro_end; at < line.size();) {
    if (line[at] == ' ') {
      ++at;
    } else if (line[at] == '"') {
      const size_t close = line.find('"', at + 1);
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      const size_t end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  std::string text;
  for (const std::string& w : words) text += (text.empty() || alternating ? "" : " ") + w;
  return Unescaped(text);
}

// The tags of the .TP entries of one section of the manual page.
std::vector<std::string> ManTags(const std::string& section) {
  std::vector<std::string> tags;
  bool inside = false, after_tp = false;
  for (const std::string& line : SourceLines("man/he.1")) {
    if (line.starts_with(".SH ")) inside = line == ".SH " + section;
    if (inside && after_tp) tags.push_back(TagText(line));
    after_tp = line == ".TP";
  }
  return tags;
}

// The first column of the first table under a README heading, without the
// code marks.
std::vector<std::string> ReadmeFirstColumn(const std::string& heading) {
  std::vector<std::string> cells;
  bool inside = false;
  int row = 0;
  for (const std::string& line : SourceLines("README.md")) {
    if (line.starts_with("## ")) inside = line == "## " + heading;
    if (!inside || !line.starts_with("| ")) continue;
    if (row++ < 1) continue;  // the header; the separator starts with "|-"
    std::string cell = line.substr(2, line.find(" |", 1) - 2);
    std::erase(cell, '`');
    cells.push_back(cell);
  }
  return cells;
}

TEST(DocsTest, ReadmeAndManualPageListTheSameThings) {
  const struct {
    const char* readme_heading;
    const char* man_section;
  } lists[] = {
      {"Command line", "OPTIONS"},
      {"Keys", "KEYS"},
      {"Environment", "ENVIRONMENT"},
  };
  for (const auto& list : lists) {
    const std::vector<std::string> readme = ReadmeFirstColumn(list.readme_heading);
    EXPECT_FALSE(readme.empty()) << list.readme_heading;
    EXPECT_EQ(readme, ManTags(list.man_section))
        << list.readme_heading << " / " << list.man_section;
  }
}

}  // namespace
}  // namespace he
