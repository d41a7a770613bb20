#include "editor/inspector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>

#include "editor/conversions.h"
#include "screen/cp437.h"

namespace he {

namespace {

constexpr int kMaxInspected = 8;
constexpr int kLabelCol = 2;  // column 1 is the gap beside the page
constexpr int kValueCol = 11;
constexpr int kBaseValueCol = 15;  // after "hex " or "dec "
constexpr size_t kTypedShown = 25;

constexpr uint8_t kTextAttr = Attr(kLightGrey, kBlue);
constexpr uint8_t kValueAttr = Attr(kWhite, kBlue);
constexpr uint8_t kNoneAttr = Attr(kDarkGrey, kBlue);
constexpr uint8_t kWarningAttr = Attr(kYellow, kBlue);
constexpr uint8_t kTitleAttr = Attr(kWhite, kMagenta);
constexpr uint8_t kBarAttr = Attr(kBlue, kLightGrey);

// The rows of the panel; the bars continue those of the page's frame.
enum PanelRow : int {
  kTitleBarRow = 1,
  kSourceBarRow = 2,
  kPositionRow = 4,  // and the row below: hex, then decimal
  kFirstNumberRow = 6,
  kCp437Row = 24,
  kUtf8Row = 25,
  kInputBaseRow = 27,
  kTypedRow = 28,       // and the row below: its value
  kViewStateRow = 31,   // three rows
  kTruncationRow = 34,  // two rows
  kKeysBarRow = 37,
  kHitRow = 38,  // two rows
  kReadOnlyRow = 40,
  kHistoryRow = 41,  // and the row below: the last step
  kBottomBarRow = 43,
};

struct NumberRow {
  std::string_view label;
  size_t size;
  bool is_signed;
  bool big_endian;
  bool is_float;
};

// From kFirstNumberRow down, one row each.
constexpr NumberRow kNumberRows[] = {
    {"u8", 1, false, false, false},     {"s8", 1, true, false, false},
    {"u16 le", 2, false, false, false}, {"u16 be", 2, false, true, false},
    {"s16 le", 2, true, false, false},  {"s16 be", 2, true, true, false},
    {"u32 le", 4, false, false, false}, {"u32 be", 4, false, true, false},
    {"s32 le", 4, true, false, false},  {"s32 be", 4, true, true, false},
    {"u64 le", 8, false, false, false}, {"u64 be", 8, false, true, false},
    {"s64 le", 8, true, false, false},  {"s64 be", 8, true, true, false},
    {"f32 le", 4, false, false, true},  {"f32 be", 4, false, true, true},
    {"f64 le", 8, false, false, true},  {"f64 be", 8, false, true, true},
};
static_assert(kFirstNumberRow + std::size(kNumberRows) == kCp437Row);

// What the inspector looks at, by InspectedAt.
constexpr std::string_view kSourceTexts[] = {" Begin van de pagina", " Onder de editcursor",
                                             " Bij de treffer"};

// The keys the page's legend rows leave out.
constexpr std::string_view kKeysBar = " u: ongedaan maken  Ctrl+Z: pauze";
constexpr std::string_view kAfterSuspendBar = " Na Ctrl+Z: fg in de shell";

// Writes text into the panel from a column on, clipped at its edge.
void Put(PanelGrid& panel, int row, int col, std::string_view text, uint8_t attr) {
  for (const char ch : text) {
    if (col > kPanelCols) return;
    panel.At(row, col++) = Cell{static_cast<uint8_t>(ch), attr};
  }
}

void PutBar(PanelGrid& panel, int row, std::string_view text, uint8_t attr) {
  std::ranges::fill(panel.Row(row), Cell{' ', attr});
  Put(panel, row, 1, text, attr);
}

// A label and its value; a missing value shows as "-".
void PutField(PanelGrid& panel, int row, std::string_view label, const std::string& value) {
  Put(panel, row, kLabelCol, label, kTextAttr);
  if (value.empty()) {
    Put(panel, row, kValueCol, "-", kNoneAttr);
  } else {
    Put(panel, row, kValueCol, value, kValueAttr);
  }
}

// An offset in both bases on two rows, or "geen".
void PutOffset(PanelGrid& panel, int row, std::string_view label, std::optional<uint64_t> offset) {
  Put(panel, row, kLabelCol, label, kTextAttr);
  if (!offset) {
    Put(panel, row, kValueCol, "geen", kNoneAttr);
    return;
  }
  Put(panel, row, kValueCol, "hex", kTextAttr);
  Put(panel, row, kBaseValueCol, HexText(*offset), kValueAttr);
  Put(panel, row + 1, kValueCol, "dec", kTextAttr);
  Put(panel, row + 1, kBaseValueCol, DecimalText(*offset), kValueAttr);
}

int HexDigitValue(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return 0;
}

// The byte edit mode's digit cells show for page offset k: the screen is the
// working copy while edit mode runs.
char ByteOnScreen(const TextScreen& s, int k) {
  const int row = PageRow(k), col = HexCol(k);
  return static_cast<char>(HexDigitValue(s.ReadCellChar(row, col)) * 16 +
                           HexDigitValue(s.ReadCellChar(row, col + 1)));
}

uint64_t FileLengthKnown(const Editor& ed) {
  if (ed.view.PageSource) return ed.view.PageSource->stamp.length;
  return ed.files.FileLength(kEditedFile);
}

uint64_t Assemble(std::string_view bytes, size_t size, bool big_endian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<uint8_t>(bytes[big_endian ? i : size - 1 - i]);
    value = (value << 8) | b;
  }
  return value;
}

// "U+" and at least four upper-case hexadecimal digits, as Unicode writes a
// code point; without a printf, which costs as much as the rest of the panel.
std::string CodePointText(char32_t cp) {
  constexpr int kLeastDigits = 4;
  constexpr int kBitsPerDigit = 4;
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (int i = 0; i < kLeastDigits || cp != 0; ++i, cp >>= kBitsPerDigit)
    digits.insert(digits.begin(), kDigits[cp & 0xF]);
  return "U+" + digits;
}

template <typename T>
std::string ShortestText(T value) {
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), result.ptr);
}

void PutNumbers(PanelGrid& panel, std::string_view bytes) {
  int row = kFirstNumberRow;
  for (const NumberRow& n : kNumberRows) {
    const std::string value = n.is_float ? FloatText(bytes, n.size, n.big_endian)
                                         : IntegerText(bytes, n.size, n.is_signed, n.big_endian);
    PutField(panel, row++, n.label, value);
  }
  if (bytes.empty()) {
    PutField(panel, kCp437Row, "cp437", "");
  } else {
    Put(panel, kCp437Row, kLabelCol, "cp437", kTextAttr);
    panel.At(kCp437Row, kValueCol) = Cell{static_cast<uint8_t>(bytes[0]), kValueAttr};
  }
  const std::string utf8 = Utf8CharText(bytes);
  if (!bytes.empty() && utf8.empty()) {
    Put(panel, kUtf8Row, kLabelCol, "UTF-8", kTextAttr);
    Put(panel, kUtf8Row, kValueCol, "geen teken", kNoneAttr);
  } else {
    PutField(panel, kUtf8Row, "UTF-8", utf8);
  }
}

// The address and count prompts read in the address mode; what the last
// answer to one of them came to.
void PutInput(PanelGrid& panel, const Editor& ed) {
  const bool hex = ed.view.HexAddressMode == 1;
  PutField(panel, kInputBaseRow, "Invoer", hex ? "hex (q: decimaal)" : "decimaal (q: hex)");
  const std::string key = UpperCase(ed.texts.KeyText);
  const bool number_asked = key == "I" || key == "V" || key == "T";
  if (!number_asked || ed.texts.InputText.empty()) {
    PutField(panel, kTypedRow, "Getypt", "");
    return;
  }
  PutField(panel, kTypedRow, "Getypt", CellTextOfUtf8(ed.texts.InputText).substr(0, kTypedShown));
  uint64_t value = 0;
  const TypedNumber typed = ParseTypedNumber(hex ? "&h" + ed.texts.InputText : ed.texts.InputText);
  if (!RoundToUnsigned(typed, value)) {
    Put(panel, kTypedRow + 1, kValueCol, "geen geldig getal", kWarningAttr);
    return;
  }
  Put(panel, kTypedRow + 1, kValueCol, hex ? "= dec" : "= hex", kTextAttr);
  Put(panel, kTypedRow + 1, kBaseValueCol + 2, hex ? DecimalText(value) : HexText(value),
      kValueAttr);
}

// Whether the page shown holds what the file does not: edits being made, or
// edits or a recalled page that the next key drops unless F2 writes them.
void PutViewState(PanelGrid& panel, const Editor& ed) {
  const ViewState& v = ed.view;
  if (ed.edit.EditCursor != kNoEditCursor) {
    PutField(panel, kViewStateRow, "Scherm", "wordt bewerkt");
    Put(panel, kViewStateRow + 1, kValueCol, "Enter: houden", kTextAttr);
    Put(panel, kViewStateRow + 2, kValueCol, "Esc: weggooien", kTextAttr);
    return;
  }
  const bool as_read = v.PageSource && v.PageSource->position == v.PagePosition &&
                       v.PageSource->bytes == v.PageBuffer;
  if (!v.ShownFromBuffer || as_read) {
    PutField(panel, kViewStateRow, "Scherm", "zoals in het bestand");
    return;
  }
  const bool recalled = !v.SavedPage.empty() && v.SavedPage == v.PageBuffer;
  Put(panel, kViewStateRow, kLabelCol,
      recalled ? "Teruggehaalde pagina, ongeschreven" : "Wijzigingen, niet geschreven",
      kWarningAttr);
  Put(panel, kViewStateRow + 1, kLabelCol, "Elke toets behalve F2, e of F9", kWarningAttr);
  Put(panel, kViewStateRow + 2, kLabelCol, "laat ze vallen (F2 schrijft ze)", kWarningAttr);
}

std::optional<uint64_t> TruncationShown(const Editor& ed) {
  const TruncationMark& m = ed.mark;
  if (m.TruncateOffset == kNoTruncation || m.TruncateFileName != ed.FileName) return std::nullopt;
  return m.TruncatePagePosition + static_cast<uint64_t>(m.TruncateOffset);
}

// How many steps u can take back, and what the last one did.
void PutHistory(PanelGrid& panel, const UndoHistory& history) {
  Put(panel, kHistoryRow, kLabelCol, "Historie", kTextAttr);
  if (history.count() == 0) {
    Put(panel, kHistoryRow, kValueCol, "leeg", kNoneAttr);
    return;
  }
  const size_t steps = history.count();
  Put(panel, kHistoryRow, kValueCol,
      DecimalText(steps) + (steps == 1 ? " stap terug te nemen" : " stappen terug te nemen"),
      kValueAttr);
  Put(panel, kHistoryRow + 1, kLabelCol, "laatste: " + history.LastStepText(), kValueAttr);
}

void PutState(PanelGrid& panel, const Editor& ed) {
  PutViewState(panel, ed);
  PutOffset(panel, kTruncationRow, "Afkappen", TruncationShown(ed));
  PutOffset(panel, kHitRow, "Treffer", ed.search.LastHit);
  const bool read_only = ed.ReadOnly || ed.files.Mode(kEditedFile) == OpenMode::kReadOnly;
  PutField(panel, kReadOnlyRow, "Bestand", read_only ? "alleen lezen" : "schrijfbaar");
  PutHistory(panel, ed.history);
}

}  // namespace

InspectedBytes BytesUnderInspection(const Editor& ed) {
  InspectedBytes in;
  uint64_t page = ed.view.PagePosition;
  int offset = 0;
  const std::optional<PageOrigin>& shown = ed.view.PageSource;
  if (ed.edit.EditCursor != kNoEditCursor) {
    in.at = InspectedAt::kEditCursor;
    offset = std::clamp(ed.edit.EditCursor, 0, kPageSize - 1);
  } else if (ed.search.HitOnScreen && ed.search.LastHit && shown &&
             *ed.search.LastHit - shown->position < static_cast<uint64_t>(kPageSize)) {
    in.at = InspectedAt::kHit;
    page = shown->position;
    offset = static_cast<int>(*ed.search.LastHit - page);
  }
  in.position = page + static_cast<uint64_t>(offset);
  const uint64_t length = FileLengthKnown(ed);
  const uint64_t in_file = length > in.position ? length - in.position : 0;
  const auto count = static_cast<int>(std::min<uint64_t>(
      in_file, static_cast<uint64_t>(std::min(kMaxInspected, kPageSize - offset))));
  for (int i = 0; i < count; ++i) {
    in.bytes += in.at == InspectedAt::kEditCursor
                    ? ByteOnScreen(ed.screen, offset + i)
                    : ed.view.PageBuffer[static_cast<size_t>(offset) + static_cast<size_t>(i)];
  }
  return in;
}

std::string IntegerText(std::string_view bytes, size_t size, bool is_signed, bool big_endian) {
  if (bytes.size() < size) return "";
  const uint64_t raw = Assemble(bytes, size, big_endian);
  const int unused_bits = static_cast<int>(64 - 8 * size);
  if (!is_signed) return DecimalText(raw);
  // Sign-extended through the top bits.
  const auto value = static_cast<int64_t>(raw << unused_bits) >> unused_bits;
  if (value >= 0) return DecimalText(static_cast<uint64_t>(value));
  return "-" + DecimalText(0 - static_cast<uint64_t>(value));
}

std::string FloatText(std::string_view bytes, size_t size, bool big_endian) {
  if (bytes.size() < size) return "";
  const uint64_t raw = Assemble(bytes, size, big_endian);
  if (size == sizeof(float)) return ShortestText(std::bit_cast<float>(static_cast<uint32_t>(raw)));
  return ShortestText(std::bit_cast<double>(raw));
}

std::string Utf8CharText(std::string_view bytes) {
  const size_t length = Utf8CharLength(bytes);
  if (length == 0) return "";
  const auto lead = static_cast<uint8_t>(bytes[0]);
  char32_t cp = lead;
  if (const Utf8Lead* form = FindUtf8Lead(lead)) {
    cp = lead & form->value_mask;
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
  }
  std::string text = CodePointText(cp);
  constexpr char32_t kFirstPrintable = 0x20, kDelete = 0x7F;
  const uint8_t glyph = CellByteOfChar(bytes.substr(0, length));
  const bool shown =
      cp >= kFirstPrintable && cp != kDelete && (glyph != kNoGlyphStandIn || cp == '?');
  if (shown) (text += ' ') += static_cast<char>(glyph);
  return text;
}

void FillInspector(const Editor& ed, PanelGrid& panel) {
  panel.Fill(Cell{' ', kTextAttr});
  const InspectedBytes in = BytesUnderInspection(ed);
  PutBar(panel, kTitleBarRow, " Inspecteur", kTitleAttr);
  PutBar(panel, kSourceBarRow, kSourceTexts[static_cast<int>(in.at)], kBarAttr);
  PutOffset(panel, kPositionRow, "Positie", in.position);
  PutNumbers(panel, in.bytes);
  PutInput(panel, ed);
  PutState(panel, ed);
  PutBar(panel, kKeysBarRow, kKeysBar, kBarAttr);
  PutBar(panel, kBottomBarRow, kAfterSuspendBar, kBarAttr);
}

}  // namespace he
