// The program-wide state, under the names the editor's design uses for it.
// Every command is a function taking Editor&.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_services.h"
#include "screen/screen_map.h"
#include "screen/text_screen.h"

namespace he {

inline constexpr int kNoTruncation = -1;
inline constexpr int kMaxPatternLength = 128;
inline constexpr int kSearchWindowSize = 51712;

struct Editor {
  Editor(TextScreen& s, FileTable& f) : screen(s), files(f) {}

  TextScreen& screen;
  FileTable& files;

  int EditForeColour = kLightGrey;
  int EditBackColour = kBlue;
  uint64_t PagePosition = 0;
  int32_t ReloadSkip = 0;
  int HexAddressMode = 1;
  int32_t TruncateOffset = kNoTruncation;
  // The page the truncation mark was set on: the cut stays where the user put
  // it, also when F2 comes on another page.
  uint64_t TruncatePagePosition = 0;
  // The file the mark was set in: another file opened since is never cut by it.
  std::string TruncateFileName;
  int EditSessionFlag = 0;
  std::string SavedPage;
  std::string FileName;
  int HexSearch = 0;
  int NegativeSearch = 0;
  std::string LastSearchText;
  int WildcardChar = '*';
  std::string TitleText;
  std::string KeyBarTop;
  std::string KeyBarBottom;
  std::string PageBuffer = std::string(kPageSize, ' ');
  std::string BlockBuffer = std::string(kPageSize, ' ');
  std::string ByteBuffer = " ";

  std::string KeyText;
  int32_t EditExtent = 0;
  int LastByteReached = 0;
  std::string InputText;

  uint8_t SearchMask = 0xFF;
  std::array<uint8_t, kMaxPatternLength> SearchPattern{};
  int64_t PatternLength = 0;
};

}  // namespace he
