// Reading the page the editor shows: the bytes go to PageBuffer, and what
// they were read from is kept for F2, which must not write blind into a file
// that another program replaced or changed meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/editor.h"

namespace he {

// Reads the page at page_position (0-based) into PageBuffer. A failed read
// leaves zeros from where it failed and PageReadError saying why; without an
// open file the page stays as it is.
void ReadShownPage(Editor& ed, uint64_t page_position);
// The same with the stamp of a look at the file taken just before, with
// nothing written to the file since (the search's last look before its
// hit): an older stamp only makes F2 refuse sooner, never write blind.
// Without one the read takes its own.
void ReadShownPage(Editor& ed, uint64_t page_position, const std::optional<FileStamp>& looked);
// Draws the page ReadShownPage has just read, its end of the file where the
// read's stamp found it: one look at the file less for every page shown.
void RenderReadPage(Editor& ed);
// The failed read's message in the status area; nothing when the page was read.
void ShowPageReadFailure(Editor& ed);
// While the page of a stream (a FIFO, a terminal) lacks bytes the stream may
// still bring, the wait for a key looks for them now and then and shows each
// that comes, with the size; returns once a key is there. The only wait for
// a stream's bytes: never without the keyboard watched.
void WatchStreamUntilKey(Editor& ed);

// The one check before anything changes the file from the page shown (the
// page write, the cut at a mark, delete and insert): why it must not go
// ahead, or empty when it may. Refused when the page was not read, when the
// name now leads to another file, or when the file changed since the read
// (its time, its length, or the page's bytes themselves); with the reason
// when a call to look failed.
std::string RefusalSinceRead(Editor& ed);

}  // namespace he
