// Every input committed under fuzz/corpus/<target>/ (the seeds, and each input
// a fuzzer has found) is a case here: the normal and the sanitizer builds
// replay it through the same check the fuzz target makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "key_decoder_check.h"
#include "parse_number_check.h"
#include "support/test_helpers.h"

namespace he {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string name;
  std::string bytes;
};

std::vector<CorpusFile> Corpus(const std::string& target) {
  const fs::path dir = fs::path(HE_FUZZ_CORPUS_DIR) / target;
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back(
        {entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return files;
}

TEST(FuzzCorpusTest, KeyDecoderInputsDecodeIntoKeyStrings) {
  const auto corpus = Corpus("key_decoder_fuzz");
  ASSERT_FALSE(corpus.empty());
  for (const auto& f : corpus) {
    const auto* data = reinterpret_cast<const uint8_t*>(f.bytes.data());
    EXPECT_EQ(fuzz::CheckKeyStream(data, f.bytes.size()), "")
        << f.name << ": " << test::Show(f.bytes);
  }
}

TEST(FuzzCorpusTest, NumberTextsReadAsTheIndependentReading) {
  const auto corpus = Corpus("parse_number_fuzz");
  ASSERT_FALSE(corpus.empty());
  for (const auto& f : corpus)
    EXPECT_EQ(fuzz::CheckNumberText(f.bytes), "") << f.name << ": " << test::Show(f.bytes);
}

// A package build runs the tests from its own build tree with relative source
// names; the corpus must be found from any working directory.
TEST(FuzzCorpusTest, IsFoundFromAnotherWorkingDirectory) {
  struct BackHome {
    fs::path dir = fs::current_path();
    ~BackHome() { fs::current_path(dir); }
  } back_home;
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_GT(Corpus("key_decoder_fuzz").size(), 0u);
  EXPECT_GT(Corpus("parse_number_fuzz").size(), 0u);
}

}  // namespace
}  // namespace he
