// The program itself, run without a terminal: what --help and --version print,
// that an answer which cannot be written fails loudly, and that the version
// and copyright it names are the ones the release files name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/session.h"

extern char** environ;

namespace he {
namespace {

struct ProgramRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program with the given words, its standard output going to
// out_path (a file, or a device such as /dev/full) and its errors to a file.
ProgramRun RunProgram(const std::vector<std::string>& words, const std::string& out_path) {
  test::ScratchDir dir;
  const std::string err_path = dir.path() + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_words{HE_PROGRAM};
  argv_words.insert(argv_words.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : argv_words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ProgramRun o;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, HE_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << HE_PROGRAM;
  if (spawned != 0) return o;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  o.exit_status = test::ExitCode(status);
  o.err = ReadWhole(err_path);
  return o;
}

ProgramRun RunToFile(const std::vector<std::string>& words) {
  test::ScratchDir dir;
  const std::string out_path = dir.path() + "/stdout";
  ProgramRun o = RunProgram(words, out_path);
  o.out = ReadWhole(out_path);
  return o;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string SourceFile(const std::string& name) {
  return ReadWhole(HE_SOURCE_DIR "/" + name);
}

TEST(CommandLineTest, VersionNamesTheProgramItsCopyrightAndItsLicence) {
  const ProgramRun o = RunToFile({"--version"});
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_GE(lines.size(), 3u) << o.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("he [0-9]+\\.[0-9]+\\.[0-9]+"))) << lines[0];
  // The copyright line is the licence file's own, word for word.
  EXPECT_NE(SourceFile("LICENSE").find("\n" + lines[1] + "\n"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].starts_with("Copyright (c) ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("License MIT")) << lines[2];
  EXPECT_NE(o.out.find("NO WARRANTY"), std::string::npos);
}

// The version is set once in the build; the release files that must name it
// too are checked against the program's answer, so none of them drifts.
TEST(CommandLineTest, ReleaseFilesNameTheProgramsVersion) {
  const std::string first_line = Lines(RunToFile({"--version"}).out).at(0);
  const std::string version = first_line.substr(first_line.find(' ') + 1);
  const struct {
    const char* file;
    std::string expected;
  } places[] = {
      {"debian/changelog", "he (" + version + ") "},
      {"CHANGELOG.md", "\n## " + version + " "},
  };
  for (const auto& place : places) {
    const std::string text = SourceFile(place.file);
    const size_t at = text.find(place.expected);
    EXPECT_NE(at, std::string::npos) << place.file << " lacks " << place.expected;
    // The newest entry comes first in both files.
    const size_t first_entry = place.file == std::string("CHANGELOG.md") ? text.find("\n## ") : 0;
    EXPECT_EQ(at, first_entry) << place.file << ": " << version << " is not the newest entry";
  }
  // The installed manual page gets the version from the build, in its title line.
  const std::string title = Lines(ReadWhole(HE_MAN_PAGE)).at(0);
  EXPECT_NE(title.find("\"he " + version + "\""), std::string::npos) << title;
}

TEST(CommandLineTest, AnAnswerThatCannotBeWrittenFailsWithAMessage) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to here";
  for (const std::string word : {"--help", "--version"}) {
    const ProgramRun written = RunToFile({word});
    EXPECT_EQ(written.exit_status, 0) << word;
    EXPECT_FALSE(written.out.empty()) << word;

    const ProgramRun full = RunProgram({word}, "/dev/full");
    EXPECT_NE(full.exit_status, 0) << word;
    EXPECT_EQ(full.err, "he: de uitvoer kon niet worden geschreven (schijf vol)\n") << word;
  }
}

}  // namespace
}  // namespace he
