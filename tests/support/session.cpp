#include "support/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "editor/page_read.h"
#include "editor/screen_layout.h"
#include "screen/keys.h"

namespace he::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "he-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Restore write permission first: tests make read-only directories.
  for (auto& entry : fs::recursive_directory_iterator(path_, ec))
    if (entry.is_directory(ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::string full = name.starts_with('/') ? name : path_ + "/" + name;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + full);
  return full;
}

std::string ScratchDir::Read(const std::string& name) const {
  std::string full = name.starts_with('/') ? name : path_ + "/" + name;
  std::ifstream in(full, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_ + "/" + name, ec));
}

Session::Session() {
  old_cwd_ = fs::current_path().string();
  fs::current_path(dir.path());
}

Session::~Session() {
  files.CloseFile(0);
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
}

std::string Session::Fixture(const std::string& name, const std::string& bytes) {
  dir.Write(name, bytes);
  return name;
}

int Session::Run(const std::string& command_line) {
  return RunEditor(ed, command_line, CommandKeys());
}

void Session::Start(const std::string& command_line) {
  StartUp(ed, command_line);
}

void Session::ShowPage(const std::string& name, const std::string& bytes, uint64_t page) {
  Fixture(name, bytes);
  Start(name);
  ed.view.PagePosition = page;
  ReadShownPage(ed, page);
  RenderPage(ed);
}

std::string Session::Text(int row, int col, int length) const {
  std::string s;
  for (int c = col; c < col + length && c <= kScreenCols; ++c)
    s.push_back(static_cast<char>(screen.ReadCellChar(row, c)));
  return s;
}

std::string StatusRow(const Session& s) {
  return s.Text(kPromptRow, kStatusCol, kStatusWidth);
}

std::string TrimmedStatusRow(const Session& s) {
  std::string row = StatusRow(s);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

void TypeAnswer(Session& s, const std::string& answer) {
  for (char c : answer) s.console.Type(std::string(1, c));
  s.console.Type(keys::Enter);
}

void Keys(Session& s, const KeyList& keys, bool confirm) {
  for (const std::string& k : keys) s.console.Type(k);
  if (confirm) {
    s.console.TypeShifted("J");
    s.console.TypeShifted("A");
  }
  while (s.console.KeysLeft() > 0) ASSERT_TRUE(MainLoopPass(s.ed, CommandKeys()));
}

KeyList GoTo(const std::string& hex_address) {
  KeyList keys{"i"};
  for (char c : hex_address) keys.push_back(std::string(1, c));
  keys.push_back(keys::Enter);
  return keys;
}

std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

}  // namespace he::test
