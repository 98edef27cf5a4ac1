// A picture file read back into tiles: the one reader of every front end
// (--from-png, --find, --build, Python, the page). A picture carries its
// own record in a PNG text chunk (the run it was made from, its layout and
// its colours); what the caller gives (a palette, a layout) goes before
// the record, the record before the defaults (16 greys, 16 tiles a row).
// The pixels are then read by tiles::ReadTiles: by index only when the
// picture's palette is exactly those 16 colours in order, by colour
// otherwise. Memory in, memory out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/tiles.h"

namespace zembrik::tiles {

// The keyword of the PNG text chunk that carries a picture's own record.
inline constexpr std::string_view PictureKeyword = "zembrik";

// A picture's own record: the run's offset, the layout and the colours it
// was drawn in (the greys when its text says "palette=greys").
struct PictureRecord {
  std::uint64_t Offset = 0;
  tiles::Layout Layout;
  std::optional<tiles::Palette> Colours;
};

// The text of a record, e.g. "offset=0x34A2A width=16 sprite=2x2
// palette=0000,0EEE,..." (`colours` as Mega Drive colour words, or
// "palette=greys" for nullptr).
std::string PictureRecordText(std::uint64_t offset, const Layout& layout, const Palette* colours);

// A record's text read back; nothing when `text` is no such record (no
// offset, a field malformed, a layout LayoutFaultOf refuses).
std::optional<PictureRecord> ParsePictureRecord(std::string_view text);

// The record in a PNG file's text chunk; nothing when it has none that
// ParsePictureRecord reads.
std::optional<PictureRecord> PictureRecordOf(std::span<const std::uint8_t> file);

// What the caller gives for a picture; each one not given is taken from
// the picture's record, else from the defaults.
struct PictureGiven {
  std::optional<Palette> Colours;
  std::optional<Layout> Shape;
};

// A picture file read.
struct PictureRead {
  std::optional<std::vector<std::uint8_t>> Tiles;  // the tiles, when read
  bool Unreadable = false;                         // png::Read refused the file (Message says why)
  PictureTiles Pixels;                             // else how its pixels were read, and their fault
  std::string Message;                             // the refusal in words that name no option
  std::optional<PictureRecord> Record;             // the picture's own record, when it has one
  Palette Colours{};                               // the palette it was read in
  Layout Shape;                                    // the layout it was read in
  bool ColoursFromRecord = false;                  // that palette is the record's
};

// The tiles of the PNG file `file` in `given`'s palette and layout, else
// its record's, else the 16 greys and 16 tiles a row, read by ReadTiles
// (by index only when the picture's palette is exactly that palette in
// order, else by colour). Never reads outside `file`; does no I/O.
PictureRead ReadPicture(std::span<const std::uint8_t> file, const PictureGiven& given);

}  // namespace zembrik::tiles
