// Every Dutch text of the status area (rows 39 to 41 from column 26, and the
// questions asked further right on row 40), in one place: the messages, with
// the slot where a reason, a length or an address goes, and the questions.
// kStatusTexts and kRebuildStepTexts list them all, so one test can check that
// each fits the row from its column on with the longest text its slot takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "editor/reason_text.h"
#include "editor/screen_layout.h"
#include "files/file_error.h"

namespace he {

// What goes into a text's slot, between its text and its tail.
enum class Slot : uint8_t {
  kNone,     // the text is whole
  kReason,   // ReasonText of an errno
  kNumber,   // a file length in decimal
  kAddress,  // a file offset in the address mode, hexadecimal or decimal
  kStep,     // what a change did, one of kStepTexts
};

inline constexpr size_t kMaxNumberLength = 20;  // 2^64 - 1 in decimal
// The longest text of a change (kStepTexts): it must fit after "Ongedaan
// gemaakt: " in the status area.
inline constexpr size_t kMaxStepLength = 37;

constexpr size_t LongestSlotText(Slot slot) {
  switch (slot) {
    case Slot::kNone:
      return 0;
    case Slot::kReason:
      return kMaxReasonLength;
    case Slot::kNumber:
    case Slot::kAddress:
      return kMaxNumberLength;
    case Slot::kStep:
      return kMaxStepLength;
  }
  return 0;
}

struct StatusText {
  std::string_view text;  // the whole text, or what comes before the slot
  Slot slot = Slot::kNone;
  std::string_view tail = {};
  int col = kStatusCol;  // where the text starts on its row

  // The text with its slot filled; a text without a slot is whole as it is.
  std::string With(std::string_view filled) const {
    std::string out(text);
    if (slot != Slot::kNone) out += filled;
    out += tail;
    return out;
  }
  // The most cells the text can take, its slot filled with the longest.
  constexpr size_t LongestLength() const {
    return text.size() + LongestSlotText(slot) + tail.size();
  }
};

namespace status {

// The page, the file and its opening.
inline constexpr StatusText kOpenFailed{"Openen mislukt (", Slot::kReason, "): geen bestand open"};
inline constexpr StatusText kPageReadFailed{"Pagina lezen mislukt (", Slot::kReason,
                                            "): nullen getoond"};
inline constexpr StatusText kOpenQuestion{"Open file: "};
inline constexpr StatusText kAddressQuestion{"Ga naar adres: ", Slot::kNone, {}, kAddressPromptCol};

// The write-back (F2).
inline constexpr StatusText kNoFileOpen{"Niet geschreven: geen bestand geopend"};
inline constexpr StatusText kOpenedReadOnly{"Niet geschreven: het bestand is alleen-lezen geopend"};
inline constexpr StatusText kPageUnread{"Niet geschreven: de pagina kon niet gelezen worden"};
inline constexpr StatusText kNameMoved{"Naam wijst niet meer naar het bestand: niets geschreven"};
inline constexpr StatusText kChangedMeanwhile{"Bestand intussen veranderd: niets geschreven"};
inline constexpr StatusText kWriteFailedUnchanged{"Schrijven mislukt (", Slot::kReason,
                                                  "): niets veranderd"};
inline constexpr StatusText kWriteFailedPartly{"Schrijven mislukt (", Slot::kReason,
                                               "): deels geschreven"};
inline constexpr StatusText kFlushFailed{"Opslaan op schijf mislukt (", Slot::kReason, ")"};
inline constexpr StatusText kMarkOfOtherFile{
    "Markering hoort bij een ander bestand: niets veranderd"};
inline constexpr StatusText kCutShorter{"Bestand wordt ingekort tot ", Slot::kNumber, " bytes"};
inline constexpr StatusText kCutLonger{"Bestand wordt verlengd tot ", Slot::kNumber, " bytes"};

// Delete and insert (v, t).
inline constexpr StatusText kDeleteQuestion{"Aantal bytes vanaf ", Slot::kAddress,
                                            " verwijderen: "};
inline constexpr StatusText kInsertQuestion{"Aantal bytes vanaf ", Slot::kAddress, " invoegen: "};
inline constexpr StatusText kBadCount{"Ongeldig aantal bytes: niets veranderd"};
// The length or the state of the file could not be read before a change.
inline constexpr StatusText kLengthUnknown{"Lengte onbekend (", Slot::kReason,
                                           "): niets veranderd"};
inline constexpr StatusText kCheckFailed{"Controle mislukt (", Slot::kReason, "): niets veranderd"};
// The size display's hexadecimal place when the length cannot be read.
inline constexpr StatusText kSizeUnknown{"? (", Slot::kReason, ")", kSizeHexCol};

// The search.
inline constexpr StatusText kTextSearchQuestion{"Zoek (A): "};
inline constexpr StatusText kHexSearchQuestion{"Zoek (H): "};
inline constexpr StatusText kWildcardQuestion{
    "Ander wildcardteken: ", Slot::kNone, {}, kWildcardPromptCol};
inline constexpr StatusText kNotFound{"Niet (meer) gevonden         "};
inline constexpr StatusText kSearchReadFailed{"Leesfout (", Slot::kReason,
                                              "): het zoeken is afgebroken"};

// What a change did, on the row below the messages (kDoneRow) after it was
// made and in the undo's own line; the panel shows the last one as well.
inline constexpr StatusText kPageWritten{"pagina ", Slot::kAddress, " gewijzigd"};
inline constexpr StatusText kBytesDeleted{"", Slot::kNumber, " bytes verwijderd"};
inline constexpr StatusText kBytesInserted{"", Slot::kNumber, " bytes ingevoegd"};
inline constexpr StatusText kBytesCut{"", Slot::kNumber, " bytes afgeknipt"};
inline constexpr StatusText kZerosAdded{"", Slot::kNumber, " nullen aangevuld"};
// The same for a count of one.
inline constexpr StatusText kByteDeleted{"", Slot::kNumber, " byte verwijderd"};
inline constexpr StatusText kByteInserted{"", Slot::kNumber, " byte ingevoegd"};
inline constexpr StatusText kByteCut{"", Slot::kNumber, " byte afgeknipt"};
inline constexpr StatusText kZeroAdded{"", Slot::kNumber, " nul aangevuld"};

// Undo (u).
inline constexpr StatusText kUndone{"Ongedaan gemaakt: ", Slot::kStep};
inline constexpr StatusText kNothingToUndo{"Niets ongedaan te maken"};
// Redo (r).
inline constexpr StatusText kRedone{"Opnieuw gedaan: ", Slot::kStep};
inline constexpr StatusText kNothingToRedo{"Niets opnieuw te doen"};
inline constexpr StatusText kUndoNameMoved{
    "Naam wijst niet meer naar het bestand: niets teruggezet"};
inline constexpr StatusText kUndoChanged{"Bestand intussen elders gewijzigd: niets teruggezet"};
// The history's own notes, on the row above the messages (kHistoryRow).
inline constexpr StatusText kOldestDropped{"Oudste stap vergeten: schijf bijna vol"};
inline constexpr StatusText kOldestDroppedCount{"Oudste stap vergeten: ten hoogste 100 stappen"};
inline constexpr StatusText kHistoryNotKept{"Niet te herstellen (", Slot::kReason,
                                            "): geschiedenis gewist"};
inline constexpr StatusText kHistoryFileChanged{"Bestand elders gewijzigd: geschiedenis gewist"};

// A command that ran out of memory ended there.
inline constexpr StatusText kOutOfMemory{"Geheugen op: opdracht afgebroken, bestand ongewijzigd"};

// A rebuild (delete, insert, the write-back's cut) that did not go.
inline constexpr StatusText kRebuildFailed{"Herbouwen mislukt (", Slot::kReason,
                                           "): niets veranderd"};
// A rebuild that went, of a file with other hard links: they lead to the old file.
inline constexpr StatusText kOtherNamesKeepOld{
    "De andere namen (harde links) houden de oude inhoud"};

}  // namespace status

inline constexpr StatusText kStatusTexts[] = {
    status::kOpenFailed,
    status::kPageReadFailed,
    status::kOpenQuestion,
    status::kAddressQuestion,
    status::kNoFileOpen,
    status::kOpenedReadOnly,
    status::kPageUnread,
    status::kNameMoved,
    status::kChangedMeanwhile,
    status::kWriteFailedUnchanged,
    status::kWriteFailedPartly,
    status::kFlushFailed,
    status::kMarkOfOtherFile,
    status::kCutShorter,
    status::kCutLonger,
    status::kDeleteQuestion,
    status::kInsertQuestion,
    status::kBadCount,
    status::kLengthUnknown,
    status::kCheckFailed,
    status::kSizeUnknown,
    status::kTextSearchQuestion,
    status::kHexSearchQuestion,
    status::kWildcardQuestion,
    status::kNotFound,
    status::kSearchReadFailed,
    status::kRebuildFailed,
    status::kOtherNamesKeepOld,
    status::kOutOfMemory,
    status::kPageWritten,
    status::kBytesDeleted,
    status::kBytesInserted,
    status::kBytesCut,
    status::kZerosAdded,
    status::kByteDeleted,
    status::kByteInserted,
    status::kByteCut,
    status::kZeroAdded,
    status::kUndone,
    status::kNothingToUndo,
    status::kUndoNameMoved,
    status::kUndoChanged,
    status::kOldestDropped,
    status::kOldestDroppedCount,
    status::kHistoryNotKept,
    status::kHistoryFileChanged,
    status::kRedone,
    status::kNothingToRedo,
};

// The texts that say what a change did: each fits the undo's slot.
inline constexpr StatusText kStepTexts[] = {
    status::kPageWritten,  status::kBytesDeleted, status::kBytesInserted,
    status::kBytesCut,     status::kZerosAdded,   status::kByteDeleted,
    status::kByteInserted, status::kByteCut,      status::kZeroAdded,
};

// Why a rebuild failed, by the step that failed; a step not listed says
// status::kRebuildFailed.
struct RebuildStepText {
  FileStep step;
  StatusText text;
};

inline constexpr RebuildStepText kRebuildStepTexts[] = {
    {FileStep::kNotOpen, {"Geen bestand geopend: niets veranderd"}},
    {FileStep::kReadOnly, {"Bestand is alleen-lezen: niets veranderd"}},
    {FileStep::kNotRegular, {"Geen gewoon bestand: niets veranderd"}},
    {FileStep::kReplaced, {"Naam wijst niet meer naar het bestand: niets veranderd"}},
    {FileStep::kResolve, {"Pad niet te bepalen (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kChanged, {"Bestand intussen elders gewijzigd: niets veranderd"}},
    {FileStep::kTooLarge, {"Nieuwe lengte te groot: niets veranderd"}},
    {FileStep::kTemporary, {"Aanmaken kopie mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kOpen, {"Openen mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kRead, {"Lezen bestand mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kWrite, {"Schrijven mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kCopy, {"Kopie maken mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kOwner, {"Eigenaar geven mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kAttributes, {"Rechten zetten mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kExtendedAttributes,
     {"Kenmerk zetten mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kInodeFlags, {"Vlag zetten mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kFlush, {"Opslaan mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kRename, {"Vervangen mislukt (", Slot::kReason, "): niets veranderd"}},
    {FileStep::kReopen, {"Bestand herbouwd, niet heropend (", Slot::kReason, ")"}},
    {FileStep::kReopenedReadOnly,
     {"Bestand herbouwd, alleen-lezen heropend (", Slot::kReason, ")"}},
    {FileStep::kNotDurable, status::kFlushFailed},
};

}  // namespace he
