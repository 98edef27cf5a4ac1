// A game image as a project: every run of blocks (and every block alone) as
// a picture of its tiles, a manifest that records where each came from, and
// a build that puts the changed runs back into the original image. Memory
// in, memory out: the front ends read and write the files the manifest
// names.
//
// The build starts from the original image and treats the runs in order of
// offset. A run whose tiles are those of the original stays byte for byte.
// A changed run is cut into BlockSize pieces again; each changed piece goes
// in place as --insert puts a block in place (a block of exactly the old
// length, or, for the last block of the run, the longest length below it),
// the unchanged pieces keeping their bytes. When a piece does not fit in
// place, the whole run moves: its blocks (the changed ones as their
// smallest blocks) laid out in order in the first free space that holds
// them (lowest offset first), its references rewritten, and its old space
// filled with the padding byte and made free for the runs after it. Free
// space at the start is the manifest's: the padding that ends the original
// (its map's free space, recorded at extraction) and what a user added,
// never a fill of the map that the manifest does not name; where none
// holds a run, the image grows at its end, never past MaxMovedImageSize. A
// Mega Drive header's checksum and ROM end are kept as --insert keeps
// them. Nothing depends on anything but the inputs: the same project
// builds the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/picture.h"
#include "gfx/tiles.h"

namespace zembrik::project {

// The manifest's format number; a manifest of another is refused.
inline constexpr std::int64_t ManifestFormat = 1;
// The manifest's name inside a project's folder.
inline constexpr std::string_view ManifestName = "zembrik.toml";
// A picture's own record (gfx/picture.h), as the project writes and reads it.
using tiles::ParsePictureRecord;
using tiles::PictureKeyword;
using tiles::PictureRecord;
using tiles::PictureRecordText;

// Where a picture's 16 colours come from: the greys (File empty), a file of
// the 32 bytes of 16 colour words, or the 32 bytes at Offset of a file.
// File is relative to the project's folder.
struct PaletteSource {
  std::string File;
  std::optional<std::uint64_t> Offset;
  friend bool operator==(const PaletteSource&, const PaletteSource&) = default;
};

// One run of consecutive blocks (or a block alone) of the original image.
struct RunEntry {
  std::uint64_t Offset = 0;                            // the first block's size word
  std::vector<std::size_t> Pieces;                     // each block's decoded size, in order
  std::vector<std::vector<std::uint64_t>> References;  // each block's references, in order
  std::string Picture;                                 // the picture file, relative to the folder
  PaletteSource Palette;
  tiles::Layout Layout;
  bool Resize = false;   // its tile count may change
  std::size_t Line = 0;  // where the entry starts in the manifest read (0: not read from one)
};

// The original image the project was extracted from.
struct OriginalImage {
  std::string Path;  // relative to the folder
  std::uint64_t Size = 0;
  std::uint32_t Crc32 = 0;
  std::string Sha256;  // 64 lower-case hexadecimal digits
  // The free space of its map (rom/map.h) as [from, to) spans in order,
  // and the padding byte a moved run's old space is filled with: what a
  // build that moves a run needs of the map, taken once at extraction (the
  // checksums hold the image to it).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Free;
  std::vector<std::size_t> FreeLines;  // each span's line in the manifest read (none: not read from one)
  std::uint8_t Padding = 0xFF;
};

struct Manifest {
  OriginalImage Original;
  std::vector<RunEntry> Runs;  // in order of offset
};

// What is wrong with a manifest: the line (from 1; 0 for the whole text)
// and what is wrong there, with what to do.
struct ManifestError {
  std::size_t Line = 0;
  std::string What;
};

// Whether a path of the manifest is absolute: it begins with '/' or '\',
// or with a drive ("D:"). The others are relative to the project's folder,
// with '/' or '\' between their names on every platform.
bool IsAbsoluteManifestPath(std::string_view path);

// The manifest in TOML text, as WriteManifest writes it and as a user may
// edit it (docs/project.md). Nothing, with *error, when the text is no
// TOML, of another format, holds a key it does not know, lacks one it
// needs, holds a value of the wrong kind or range, a picture or palette
// path that is absolute or empty, two runs at one offset, a run outside
// the image, or a table of more than MaxManifestTableValues keys and list
// items. Never reads outside `text`. The fault reported is the first that
// reading the text whole would find. toml++ holds 15 to 45 times the text
// it reads, so the [[run]] tables are read about ManifestPieceBytes of
// text at a time (`pieceBytes` in the second form): a manifest of 64 MiB
// takes a few hundred MB, its runs included. A manifest whose [[run]]
// tables are followed by another table is read whole, and refused above
// MaxWholeManifestBytes.
std::optional<Manifest> ParseManifest(std::string_view text, ManifestError* error);
std::optional<Manifest> ParseManifest(std::string_view text, ManifestError* error, std::size_t pieceBytes);
inline constexpr std::size_t ManifestPieceBytes = std::size_t{1} << 20;
inline constexpr std::size_t MaxManifestTableValues = 2'000'000;
inline constexpr std::size_t MaxWholeManifestBytes = std::size_t{8} << 20;

// The manifest as TOML text (written with toml++), read back exactly by
// ParseManifest.
std::string WriteManifest(const Manifest& manifest);

// The SHA-256 of some bytes, in lower-case hexadecimal (their CRC-32 is
// rom/crc32.h's).
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The name of the picture of the run at `offset`: the offset as --scan
// prints it, then ".png".
std::string PictureName(std::uint64_t offset);

// What an extraction takes beside the image.
struct ExtractOptions {
  std::string ImagePath;  // the original's path as the manifest records it
  PaletteSource Palette;  // as the manifest records it
  tiles::Palette Colours = tiles::GreyPalette();
  tiles::Layout Layout;
};

struct ExtractedPicture {
  std::string Name;
  std::vector<std::uint8_t> Png;
  std::vector<std::uint8_t> Tiles;  // what it shows: its run's tiles joined
};

// Why a run the map lists has no picture.
enum class SkipReason {
  PartTile,  // it decodes to no whole number of 32-byte tiles
  TooLarge,  // it decodes to more than a picture holds (tiles::MaxTiles tiles)
  TooWide,   // its picture in the layout would hold more than tiles::MaxTiles cells
};

struct SkippedRun {
  std::uint64_t Offset = 0;  // its first block
  std::size_t Decoded = 0;   // the bytes its blocks decode to
  SkipReason Why = SkipReason::PartTile;
};

// A run extracted without its last block: a block that the scan's evidence
// calls weak (no encoder of this tool makes its bytes) and that leaves the
// run no whole number of tiles, so most likely bytes after the run that
// only look like a block; the graphics before it are the run's picture.
struct ShortenedRun {
  std::uint64_t Offset = 0;        // the run's first block
  std::uint64_t LeftOut = 0;       // the block left out
  std::size_t LeftOutDecoded = 0;  // the bytes it decodes to
};

struct Extraction {
  Manifest Project;
  std::vector<ExtractedPicture> Pictures;  // one a run of Project.Runs, in its order
  std::vector<SkippedRun> Skipped;         // in order of offset
  std::vector<ShortenedRun> Shortened;     // in order of offset
};

// Every run and every block alone that the image's map lists (BuildMap),
// each as the indexed PNG of its tiles joined, in `options`' palette and
// layout, with its own record in a text chunk (PictureRecordText), and the
// manifest of them all with their references (every even offset holding a
// block's offset as a big-endian long) and, as its free space, the map's:
// the padding that ends the image (never a fill, which may be the game's
// data). A run of no whole number of tiles
// whose last block is weak (ScanEvidence's "(weak)": exactly no encoder's
// block) and whose other blocks are whole tiles is taken without that
// block (Shortened); any other run that no picture can show is skipped
// with the reason (Skipped). Does no I/O.
Extraction ExtractProject(std::span<const std::uint8_t> image, const ExtractOptions& options);

// The tiles of a run's picture file, read by the entry's layout in
// `colours` (tiles::ReadPicture: by index only when the picture's palette
// is exactly `colours` in order, else by colour), or nothing with the
// reason in Error (words that name no option nor file) and how its pixels
// failed in Pixels (Pixels.PaletteDiffers: an indexed picture holds colours
// `colours` lacks, as one recoloured in an editor: the run's palette is
// the entry's, changed in the manifest). Warning,
// when the picture's own record names another run's offset: that it was
// made from that run.
struct PictureTiles {
  std::optional<std::vector<std::uint8_t>> Tiles;
  std::string Error;
  std::string Warning;
  tiles::PictureTiles Pixels;
};
PictureTiles ReadPictureTiles(std::span<const std::uint8_t> png, const RunEntry& entry, const tiles::Palette& colours);

enum class BuildFailure {
  None,
  ImageChanged,  // the original's size or checksums are not the manifest's
  NotTheImage,   // a run's blocks are not at its offset, or decode to other sizes, or a reference does not hold it
                 // or lies where none may (the header, a run or block, over another reference)
  TileCount,     // a picture's tile count differs from the original's and its entry does not allow it
  TooLarge,      // a changed run over BlockSize * 2048 bytes, or tiles missing for a run
  NoReference,   // a run that must move has no reference
  NoRoom,        // a run that must move finds no space below MaxMovedImageSize
  NotFree,       // a span of the manifest's free space lies over what is not free in the original
};

// A changed run: where it was and went, its packed sizes before and after
// (all its blocks) and the references rewritten.
struct RunChange {
  std::uint64_t Offset = 0;
  std::optional<std::uint64_t> MovedTo;
  std::size_t OldSize = 0;
  std::size_t NewSize = 0;
  std::vector<std::uint64_t> References;
};

struct BuildResult {
  BuildFailure Failure = BuildFailure::None;
  std::string Message;   // when failed: what and why, naming no file but the picture's
  std::size_t Line = 0;  // when failed on a run: its entry's line
  std::vector<std::uint8_t> Image;
  std::vector<RunChange> Changes;  // in order of offset
  std::optional<std::uint16_t> Checksum;
  std::optional<std::uint64_t> ImageSize;  // when the image grew
  std::vector<std::string> Lines;          // one a changed run, then the totals; no line ends
};

// The image of `manifest` built from `original` with `runTiles` (the tiles
// of each run of manifest.Runs, in its order) by the rules above. Before
// anything is built, the manifest is checked against the original: every
// run's blocks lie where it says; every reference holds its block's offset
// with its 4 bytes inside the image, outside the header and every run and
// block (the manifest's and the original's map's), overlapping no other;
// every span of its free space lies outside the header and every run,
// block and reference (the manifest's and the map's) and holds only the
// padding byte. A failure names the run's or the span's line. On failure
// Image is empty. Does no I/O; never changes its inputs.
BuildResult BuildProject(std::span<const std::uint8_t> original, const Manifest& manifest,
                         std::span<const std::vector<std::uint8_t>> runTiles);

}  // namespace zembrik::project
