// The page's calls into the library, as plain C functions over byte
// buffers the page's script allocates. Every rule lives in the library;
// this file only converts. Results that are more than a number are kept
// here until the next call: zw_result/zw_result_size give the bytes,
// zw_message the sentence of a refusal, zw_lines the facts, one a line.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "gfx/palettes.h"
#include "gfx/png.h"
#include "gfx/tiles.h"
#include "rom/insert.h"
#include "rom/map.h"
#include "rom/patch.h"
#include "rom/scan.h"
#include "state/save_state.h"
#include "state/screen.h"
#include "state/trace.h"
#include "text/number_text.h"
#include "text/path.h"
#include "zlib.h"

namespace {

using namespace zembrik;

std::vector<ScanHit> hits;
std::string line;
std::vector<std::uint8_t> result;
std::string message;
std::string lines;

std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
  return data == nullptr ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(data, size);
}

tiles::Palette PaletteOf(const std::uint8_t* words) {
  return words == nullptr ? tiles::GreyPalette() : tiles::PaletteFromWords(std::span<const std::uint8_t>(words, 32));
}

// A refusal: its sentence kept, the last result's memory given back.
int Refuse(std::string why) {
  message = std::move(why);
  std::vector<std::uint8_t>().swap(result);
  return 0;
}

// The library's refusal in the page's words: its controls are the "move the
// block when it does not fit" box and the "keep the old bytes" box; it has
// no place or pointer controls, so the groups that name those come only
// with the library's own sentence.
std::string PageWords(const InsertResult& r) {
  std::string after;
  switch (ReasonGroup(r.Reason)) {
    case InsertReasonGroup::PieceTooLong:
      after = "; the edited tiles must fit in one block";
      break;
    case InsertReasonGroup::DecodedSize:
      after = "; the edited tiles must keep the block's size";
      break;
    case InsertReasonGroup::DoesNotFit:
      after = "; tick \"move the block when it does not fit\" to put it elsewhere and rewrite the references to it";
      break;
    case InsertReasonGroup::Unreferenced:
      after = "; the page cannot move it (the command line's --pointer names references by hand)";
      break;
    case InsertReasonGroup::NoRoom:
      after = "; the image has no free space left for it";
      break;
    case InsertReasonGroup::Overlapping:
      after = "; the page cannot write over overlapping blocks";
      break;
    case InsertReasonGroup::SelfCheck:
      after = "; please report it with the image";
      break;
    case InsertReasonGroup::None:
    case InsertReasonGroup::ImageTooLarge:
    case InsertReasonGroup::OffsetOutside:
    case InsertReasonGroup::NeedsMove:
    case InsertReasonGroup::Place:
    case InsertReasonGroup::Pointer:
    case InsertReasonGroup::NoBlockThere:
      break;
  }
  return r.Message + after;
}

// A layout's fault in the page's words: its fields are "Tiles a row" and
// "Sprite" (0 and 0 for none), where the command has --width and --sprite.
std::string PageLayoutWords(tiles::LayoutFault fault, const tiles::Layout& layout, const std::string& why) {
  switch (fault) {
    case tiles::LayoutFault::PerRow:
      return "\"Tiles a row\" takes 1 to " + std::to_string(tiles::MaxTiles) + " tiles a row";
    case tiles::LayoutFault::SpriteSides:
      return "\"Sprite\" takes a width and a height in tiles, each 1 to 4 (or 0 and 0 for none)";
    case tiles::LayoutFault::NotMultiple:
      return "\"Tiles a row\" (" + std::to_string(layout.PerRow) + ") is not a multiple of the sprite's width (" +
             std::to_string(layout.SpriteWidth) + " tiles)";
    case tiles::LayoutFault::TooManyCells:
      return why + "; give a \"Tiles a row\" that wastes fewer cells";
    case tiles::LayoutFault::None:
      break;
  }
  return why;
}

// The picture of `data` laid out, or a refusal in the page's words.
std::optional<tiles::Arranged> Arrange(std::span<const std::uint8_t> data, const tiles::Layout& layout) {
  std::string why;
  tiles::LayoutFault fault = tiles::LayoutFault::None;
  std::optional<tiles::Arranged> arranged = tiles::ArrangeTiles(data, layout, &why, &fault);
  if (!arranged) Refuse(PageLayoutWords(fault, layout, why));
  return arranged;
}

// Whether a layout can read a picture back; a refusal in the page's words when not.
bool CanRead(const tiles::Layout& layout) {
  const tiles::LayoutFault fault = tiles::ReadLayoutFaultOf(layout);
  return fault == tiles::LayoutFault::None || Refuse(PageLayoutWords(fault, layout, "")) != 0;
}

tiles::Layout LayoutOf(int perRow, int spriteWidth, int spriteHeight) {
  tiles::Layout layout;
  layout.PerRow = static_cast<std::uint32_t>(perRow);
  layout.SpriteWidth = static_cast<std::uint32_t>(spriteWidth);
  layout.SpriteHeight = static_cast<std::uint32_t>(spriteHeight);
  return layout;
}

// ---- the save state: its screen, its tiles traced to the image ----

// The state open in the page, its trace in the image open then (empty:
// not traced), and the screen last drawn, with each pixel's origin.
std::optional<state::VideoState> video;
state::Trace trace;
state::Screen screen;

// Where a traced VRAM tile of a run lies among the blocks of the map the
// page lists (the map's blocks are the scan's, whose runs the trace reads):
// the block holding the tile's first byte, the tile's place in it, the
// block's place in its run. Offsets are those of the image traced; the page
// follows blocks that a put-back moved.
struct TracedBlock {
  std::uint64_t Offset = 0;
  std::uint32_t Tile = 0;
  std::uint32_t Place = 0;  // in its run, from 1; 0: not a run's tile
  std::uint32_t RunLength = 0;
};
std::vector<TracedBlock> tracedBlocks;

// A run the trace took tiles from: its blocks as the map listed them when
// traced (offset, decoded bytes) and which of them hold a traced tile.
struct TracedRun {
  std::uint64_t Offset = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> Blocks;
  std::vector<bool> Needed;
  std::size_t Bytes = 0;  // the run's decoded bytes up to the end of its last traced tile
};
std::vector<TracedRun> tracedRuns;

bool IsRunSource(const state::TileSource& s) {
  return s.Kind == state::SourceKind::Run || s.Kind == state::SourceKind::Block;
}

// The map's hit where the run at `offset` begins, or hits.size().
std::size_t RunStart(std::uint64_t offset) {
  const auto at = std::lower_bound(hits.begin(), hits.end(), offset,
                                   [](const ScanHit& h, std::uint64_t o) { return h.Offset < o; });
  for (auto k = at; k != hits.end() && k->Offset == offset; ++k) {
    if (k->RunIndex == 1) return static_cast<std::size_t>(k - hits.begin());
  }
  return hits.size();
}

// The trace's runs and blocks read against the map's blocks (`hits`, the
// map of the image traced).
void MapTraceToBlocks() {
  tracedBlocks.assign(trace.Tiles.size(), TracedBlock{});
  tracedRuns.clear();
  std::map<std::uint64_t, std::size_t> runOf;  // run offset -> tracedRuns index
  for (std::size_t t = 0; t < trace.Tiles.size(); ++t) {
    const state::TileSource& s = trace.Tiles[t];
    if (!IsRunSource(s)) continue;
    const std::size_t first = RunStart(s.Offset);
    if (first == hits.size()) continue;
    auto [it, added] = runOf.try_emplace(s.Offset, tracedRuns.size());
    if (added) {
      TracedRun run;
      run.Offset = s.Offset;
      for (std::size_t k = first;
           k < hits.size() && hits[k].RunIndex == k - first + 1 && hits[k].RunIndex <= hits[first].RunLength; ++k) {
        run.Blocks.emplace_back(hits[k].Offset, hits[k].Decoded);
      }
      run.Needed.assign(run.Blocks.size(), false);
      tracedRuns.push_back(std::move(run));
    }
    TracedRun& run = tracedRuns[it->second];
    const std::size_t from = std::size_t{s.Tile} * 32;
    std::size_t start = 0;
    for (std::size_t b = 0; b < run.Blocks.size(); ++b) {
      const std::size_t end = start + run.Blocks[b].second;
      if (from < end && from + 32 > start) run.Needed[b] = true;  // a tile may end in the next block
      if (from >= start && from < end) {
        tracedBlocks[t] = TracedBlock{run.Blocks[b].first, static_cast<std::uint32_t>((from - start) / 32),
                                      static_cast<std::uint32_t>(b + 1), static_cast<std::uint32_t>(run.Blocks.size())};
      }
      start = end;
    }
    run.Bytes = std::max(run.Bytes, from + 32);
  }
}

// The VRAM to draw: the state's, with the tiles traced to a run or block
// as the image's blocks hold them now (`edit` in place of the block at
// `editOffset`; a block moved since the trace found through `moves`, pairs
// of its offset then and now) and the tiles traced raw as the image holds
// them now. A run whose blocks no longer decode to the sizes they had is
// left as the state holds it.
std::vector<std::uint8_t> EditedVram(std::span<const std::uint8_t> image, double editOffset,
                                     std::span<const std::uint8_t> edit, std::span<const double> moves) {
  std::vector<std::uint8_t> vram = video->Vram;
  if (trace.Tiles.empty()) return vram;
  const auto now = [&](std::uint64_t offset) {
    for (std::size_t i = 0; i + 1 < moves.size(); i += 2) {
      if (static_cast<std::uint64_t>(moves[i]) == offset) return static_cast<std::uint64_t>(moves[i + 1]);
    }
    return offset;
  };
  std::vector<std::uint8_t> tiles;
  for (const TracedRun& run : tracedRuns) {
    tiles.assign(run.Bytes, 0);
    bool whole = true;
    std::size_t start = 0;
    for (std::size_t b = 0; b < run.Blocks.size() && start < run.Bytes && whole; ++b) {
      const auto [then, size] = run.Blocks[b];
      if (run.Needed[b]) {
        const std::uint64_t at = now(then);
        std::vector<std::uint8_t> bytes;
        if (editOffset >= 0 && static_cast<std::uint64_t>(editOffset) == at) {
          bytes.assign(edit.begin(), edit.end());
        } else if (at < image.size()) {
          bytes = DecodeBlock(BlockBytesAt(image, static_cast<std::size_t>(at))).Bytes;
        }
        whole = bytes.size() == size;
        if (whole)
          std::copy_n(bytes.begin(), std::min(size, run.Bytes - start),
                      tiles.begin() + static_cast<std::ptrdiff_t>(start));
      }
      start += size;
    }
    if (whole) state::ReplaceTracedTiles(vram, trace, run.Offset, tiles);
  }
  for (std::size_t t = 0; t < trace.Tiles.size(); ++t) {
    const state::TileSource& s = trace.Tiles[t];
    if (s.Kind != state::SourceKind::Raw || s.Offset + 32 > image.size()) continue;
    const std::array<std::uint8_t, 32> tile = state::FlipTile(image.data() + s.Offset, s.Flipped);
    std::copy(tile.begin(), tile.end(), vram.begin() + static_cast<std::ptrdiff_t>(t * 32));
  }
  return vram;
}

}  // namespace

extern "C" {

// The version of the library, "X.Y.Z".
EMSCRIPTEN_KEEPALIVE const char* zw_version() { return ZEMBRIK_VERSION; }

// Scans `image`; returns the number of hits, read with zw_hit and zw_line.
EMSCRIPTEN_KEEPALIVE int zw_scan(const std::uint8_t* image, std::size_t size) {
  hits = ScanImage(Bytes(image, size));
  return static_cast<int>(hits.size());
}

// The hits' bytes as the module holds them, and taking them from another
// instance of the same module (the page maps a large image in a worker and
// gives the main instance the hits for the rows' lines): a hit is plain data.
static_assert(std::is_trivially_copyable_v<ScanHit>);
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zw_hits_data() { return reinterpret_cast<const std::uint8_t*>(hits.data()); }
EMSCRIPTEN_KEEPALIVE int zw_hit_size() { return static_cast<int>(sizeof(ScanHit)); }
EMSCRIPTEN_KEEPALIVE void zw_set_hits(const std::uint8_t* data, int count) {
  hits.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(hits.data(), data, static_cast<std::size_t>(count) * sizeof(ScanHit));
}

// Field `field` of hit i: 0 offset, 1 packed size, 2 decoded size, 3 place
// in its run, 4 run length, 5 greedy, 6 smallest.
EMSCRIPTEN_KEEPALIVE double zw_hit(int i, int field) {
  const ScanHit& hit = hits[static_cast<std::size_t>(i)];
  switch (field) {
    case 0:
      return static_cast<double>(hit.Offset);
    case 1:
      return static_cast<double>(hit.Packed);
    case 2:
      return static_cast<double>(hit.Decoded);
    case 3:
      return static_cast<double>(hit.RunIndex);
    case 4:
      return static_cast<double>(hit.RunLength);
    case 5:
      return hit.Greedy ? 1 : 0;
    default:
      return hit.Smallest ? 1 : 0;
  }
}

// Hit i's line as --scan prints it; `image` is the one scanned, for the
// evidence the map's scan leaves to be judged when it is shown.
EMSCRIPTEN_KEEPALIVE const char* zw_line(const std::uint8_t* image, std::size_t size, int i) {
  ScanHit& hit = hits[static_cast<std::size_t>(i)];
  JudgeEvidence(Bytes(image, size), hit);
  line = ScanLine(hit);
  return line.c_str();
}

// The bytes the decode mode writes for the block at `offset`; the count,
// or -1 for an offset outside the image.
EMSCRIPTEN_KEEPALIVE int zw_decode(const std::uint8_t* image, std::size_t size, double offset) {
  if (!(offset >= 0) || offset >= static_cast<double>(size)) return -1;
  const auto at = static_cast<std::size_t>(offset);
  result = DecodeBlock(BlockBytesAt(Bytes(image, size), at)).Bytes;
  return static_cast<int>(result.size());
}

// The tiles of an indexed picture (one palette index a pixel, 16 the
// filler, `width` x `height`) in the layout, as --from-png reads an
// indexed PNG: the page's drawn picture back into bytes; 0 with a message.
EMSCRIPTEN_KEEPALIVE int zw_tiles_from_indices(const std::uint8_t* indices, std::uint32_t width, std::uint32_t height,
                                               int perRow, int spriteWidth, int spriteHeight) {
  png::Picture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Indexed = true;
  const tiles::Palette grey = tiles::GreyPalette();
  for (const png::Rgb& c : grey) picture.Colours.push_back(png::Colour{c, true, true});
  picture.Colours.push_back(png::Colour{tiles::FillerColour(grey), true, true});
  picture.Indices.assign(indices, indices + std::size_t{width} * height);
  const tiles::Layout layout = LayoutOf(perRow, spriteWidth, spriteHeight);
  if (!CanRead(layout)) return 0;
  std::string why;
  std::optional<std::vector<std::uint8_t>> bytes = tiles::TilesFromPicture(picture, grey, layout, &why);
  if (!bytes) return Refuse(why);
  result = std::move(*bytes);
  return 1;
}

// The palettes found in `image` (FindPalettes): zw_lines holds a line a
// candidate, decimal numbers: its offset, its 16 words, its place in its
// run and the run's length, and 1 when the run is one the game loads.
EMSCRIPTEN_KEEPALIVE int zw_palettes(const std::uint8_t* image, std::size_t size) {
  const std::vector<tiles::PaletteCandidate> found = tiles::FindPalettes(Bytes(image, size));
  lines.clear();
  for (const tiles::PaletteCandidate& c : found) {
    lines += std::to_string(c.Offset);
    for (const std::uint16_t w : c.Words) lines += " " + std::to_string(w);
    lines += " " + std::to_string(c.RunIndex) + " " + std::to_string(c.RunLength) + " " +
             (tiles::InPaletteRun(c) ? "1" : "0") + "\n";
  }
  return static_cast<int>(found.size());
}

// The bytes of the last result, and their number.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zw_result() { return result.data(); }
EMSCRIPTEN_KEEPALIVE int zw_result_size() { return static_cast<int>(result.size()); }
// The sentence of the last refusal, and the facts of the last insert.
EMSCRIPTEN_KEEPALIVE const char* zw_message() { return message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* zw_lines() { return lines.c_str(); }

// The 16 colours (48 bytes R, G, B) of 32 palette bytes, or the greys for NULL.
EMSCRIPTEN_KEEPALIVE void zw_palette(const std::uint8_t* words, std::uint8_t* rgb) {
  const tiles::Palette palette = PaletteOf(words);
  for (std::size_t i = 0; i < 16; ++i) {
    rgb[3 * i] = palette[i].R;
    rgb[3 * i + 1] = palette[i].G;
    rgb[3 * i + 2] = palette[i].B;
  }
}
EMSCRIPTEN_KEEPALIVE void zw_grey_palette(std::uint8_t* rgb) { zw_palette(nullptr, rgb); }

// The picture of `tiles` laid out (tiles a row; sprites of w x h tiles, 0
// for none): one palette index a pixel, 16 the filler, as the result;
// sides[0], sides[1] its width and height. 0 with a message when refused.
EMSCRIPTEN_KEEPALIVE int zw_arrange(const std::uint8_t* data, std::size_t size, int perRow, int spriteWidth,
                                    int spriteHeight, std::uint32_t* sides) {
  const std::optional<tiles::Arranged> arranged =
      Arrange(Bytes(data, size), LayoutOf(perRow, spriteWidth, spriteHeight));
  if (!arranged) return 0;
  sides[0] = arranged->Width;
  sides[1] = arranged->Height;
  result = arranged->Indices;
  return 1;
}

// The picture of the tiles the block at `offset` of `image` decodes to,
// laid out as by zw_arrange, as RGBA pixels through `rgba` (17 colours of 4
// bytes: the palette's 16 and the filler's) into the result; sides[0],
// sides[1] its width and height. 0 with a message when refused. One call
// per thumbnail: the page draws thousands of them.
EMSCRIPTEN_KEEPALIVE int zw_block_rgba(const std::uint8_t* image, std::size_t size, double offset, int perRow,
                                       int spriteWidth, int spriteHeight, const std::uint8_t* rgba,
                                       std::uint32_t* sides) {
  if (zw_decode(image, size, offset) < 0) return Refuse("the offset lies outside the image");
  const std::vector<std::uint8_t> decoded = std::move(result);
  if (!zw_arrange(decoded.data(), decoded.size(), perRow, spriteWidth, spriteHeight, sides)) return 0;
  const std::vector<std::uint8_t> indices = std::move(result);
  result.resize(indices.size() * 4);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::memcpy(&result[4 * i], rgba + 4 * std::size_t{indices[i] < 16 ? indices[i] : std::uint8_t{16}}, 4);
  }
  return 1;
}

// The thumbnails of `count` blocks (their offsets in `offsets`) in one
// picture of RGBA pixels, `width` wide and `rowHeight` a block, each in
// rows of 16 tiles, cut to the row and set in its middle, as the result;
// the blocks drawn. The page puts a few of these behind its list.
EMSCRIPTEN_KEEPALIVE int zw_thumbnails(const std::uint8_t* image, std::size_t size, const double* offsets, int count,
                                       int width, int rowHeight, const std::uint8_t* rgba) {
  std::vector<std::uint8_t> sheet(
      static_cast<std::size_t>(width) * static_cast<std::size_t>(rowHeight) * static_cast<std::size_t>(count) * 4, 0);
  int drawn = 0;
  std::uint32_t sides[2];
  for (int k = 0; k < count; ++k) {
    if (!zw_block_rgba(image, size, offsets[k], 16, 0, 0, rgba, sides)) continue;
    const std::size_t w = std::min<std::size_t>(sides[0], static_cast<std::size_t>(width));
    const std::size_t h = std::min<std::size_t>(sides[1], static_cast<std::size_t>(rowHeight));
    const std::size_t top = static_cast<std::size_t>(k) * static_cast<std::size_t>(rowHeight) +
                            (static_cast<std::size_t>(rowHeight) - h) / 2;
    for (std::size_t y = 0; y < h; ++y) {
      std::memcpy(&sheet[((top + y) * static_cast<std::size_t>(width)) * 4], &result[y * sides[0] * 4], w * 4);
    }
    ++drawn;
  }
  result = std::move(sheet);
  return drawn;
}

// The PNG --png writes for `tiles` (its picture data in stored deflate
// blocks: the page deflates it again) as the result; 0 with a message.
EMSCRIPTEN_KEEPALIVE int zw_tiles_png(const std::uint8_t* data, std::size_t size, const std::uint8_t* words, int perRow,
                                      int spriteWidth, int spriteHeight) {
  const tiles::TileCount count = tiles::CountTiles(size);
  if (count == tiles::TileCount::Empty || count == tiles::TileCount::PartTile) {
    return Refuse("the block holds no whole number of 32-byte tiles");
  }
  const std::optional<tiles::Arranged> arranged =
      Arrange(Bytes(data, size), LayoutOf(perRow, spriteWidth, spriteHeight));
  if (!arranged) return 0;
  result = tiles::ArrangedToPng(*arranged, size / tiles::TileBytes, PaletteOf(words));
  return 1;
}

// The zlib stream of a PNG file's picture data as the result, for the page
// to inflate with the browser's own inflater; the bytes it must inflate to,
// or -1 with the library's message when the file's chunks are refused.
EMSCRIPTEN_KEEPALIVE double zw_png_data(const std::uint8_t* file, std::size_t size) {
  std::string why;
  std::optional<png::PictureData> data = png::DataOf(Bytes(file, size), &why);
  if (!data) {
    Refuse(why);
    return -1;
  }
  result = std::move(data->Stream);
  return static_cast<double>(data->RowBytes);
}

// The tiles of a PNG file in the palette, as --from-png reads them, its
// picture data inflated by the page (`inflated`; `outcome` 0 whole, 1 a
// broken stream, 2 stopped past the bytes zw_png_data gave); 0 with a
// message.
EMSCRIPTEN_KEEPALIVE int zw_from_png(const std::uint8_t* file, std::size_t size, const std::uint8_t* inflated,
                                     std::size_t inflatedSize, int outcome, const std::uint8_t* words, int perRow,
                                     int spriteWidth, int spriteHeight) {
  std::string why;
  const png::Inflated how = outcome == 0   ? png::Inflated::Whole
                            : outcome == 1 ? png::Inflated::Broken
                                           : png::Inflated::TooLong;
  const std::optional<png::Picture> picture =
      png::ReadInflated(Bytes(file, size), Bytes(inflated, inflatedSize), how, &why);
  if (!picture) return Refuse(why);
  const tiles::Layout layout = LayoutOf(perRow, spriteWidth, spriteHeight);
  if (!CanRead(layout)) return 0;
  std::optional<std::vector<std::uint8_t>> bytes = tiles::TilesFromPicture(*picture, PaletteOf(words), layout, &why);
  if (!bytes) return Refuse(why);
  result = std::move(*bytes);
  return 1;
}

// --insert of `piece` at `offset` of `image` (with --move when `move`, the
// old bytes kept when `keepOld`): the new image as the result and the facts
// in zw_lines (a line "unreached" when nothing reaches the block changed in
// place); 0 with the refusal in zw_message.
EMSCRIPTEN_KEEPALIVE int zw_insert(const std::uint8_t* image, std::size_t size, double offset,
                                   const std::uint8_t* piece, std::size_t pieceSize, int move, int keepOld) {
  lines.clear();
  InsertOptions options;
  options.Move = move != 0;
  options.KeepOld = keepOld != 0;
  InsertResult done =
      InsertPiece(Bytes(image, size), static_cast<std::uint64_t>(offset), Bytes(piece, pieceSize), options);
  if (done.Failure != InsertFailure::None) return Refuse(PageWords(done));
  for (const std::string& fact : done.Lines) lines += fact + "\n";
  if (done.Unreached) lines += "unreached\n";
  result = std::move(done.Image);
  return 1;
}

// The map of `image` for the page's list: zw_lines gets one line a block,
// "OFFSET REFERENCES REACHED" (the block's offset in hexadecimal, its
// references as hexadecimal offsets joined by ',' or '-' for none, and 1
// when a reference reaches it or a block of its run before it, else 0);
// returns the number of blocks. The blocks are also the hits zw_hit and
// zw_line read (the map's scan: the page scans once).
EMSCRIPTEN_KEEPALIVE int zw_map_blocks(const std::uint8_t* image, std::size_t size) {
  lines.clear();
  hits.clear();
  const ImageMap map = BuildMap(Bytes(image, size));
  for (const Region& region : map.Regions) hits.insert(hits.end(), region.Blocks.begin(), region.Blocks.end());
  int count = 0;
  for (const Region& region : map.Regions) {
    if (region.Blocks.empty()) continue;
    // Every block's references and reachability in one pass of the region.
    const std::vector<std::vector<std::uint64_t>> references = ReferencesOfBlocks(region);
    const std::vector<bool> reachable = BlocksReachable(region);
    for (std::size_t k = 0; k < region.Blocks.size(); ++k) {
      std::string refs;
      for (const std::uint64_t at : references[k]) refs += (refs.empty() ? "" : ",") + HexDigits(at, 6);
      lines += HexDigits(region.Blocks[k].Offset, 6) + " " + (refs.empty() ? "-" : refs) + " " +
               (reachable[k] ? "1" : "0") + "\n";
      ++count;
    }
  }
  return count;
}

// The IPS patch from `original` to `changed` as the result; 0 with a message.
EMSCRIPTEN_KEEPALIVE int zw_ips(const std::uint8_t* original, std::size_t originalSize, const std::uint8_t* changed,
                                std::size_t changedSize) {
  patch::PatchResult made = patch::MakeIps(Bytes(original, originalSize), Bytes(changed, changedSize));
  if (made.Failure != patch::PatchFailure::None) {
    return Refuse("the change at " + HexNumber(made.Offset, 1) +
                  " lies at 16 MiB or beyond, where an IPS patch cannot reach; save the whole image instead");
  }
  result = std::move(made.Bytes);
  return 1;
}

// The BPS patch from `original` to `changed` as the result.
EMSCRIPTEN_KEEPALIVE int zw_bps(const std::uint8_t* original, std::size_t originalSize, const std::uint8_t* changed,
                                std::size_t changedSize) {
  result = patch::MakeBps(Bytes(original, originalSize), Bytes(changed, changedSize)).Bytes;
  return 1;
}

// `patchBytes` (BPS or IPS) applied to `image`: the patched image as the
// result and "BPS" or "IPS" in zw_lines; 0 with the page's sentence.
EMSCRIPTEN_KEEPALIVE int zw_apply_patch(const std::uint8_t* patchBytes, std::size_t patchSize,
                                        const std::uint8_t* image, std::size_t size) {
  patch::PatchResult done = patch::ApplyPatch(Bytes(patchBytes, patchSize), Bytes(image, size));
  lines = done.Kind == patch::PatchKind::Bps ? "BPS" : "IPS";
  const auto crc = [](std::uint32_t v) { return "0x" + HexDigits(v, 8); };
  const auto dec = [](std::uint64_t v) { return DecString(static_cast<std::int64_t>(v)); };
  switch (done.Failure) {
    case patch::PatchFailure::None:
      // Open refuses an empty file; a patch that leaves one is refused alike.
      if (done.Bytes.empty()) return Refuse("it leaves an image of 0 bytes, and an empty file is no game image");
      result = std::move(done.Bytes);
      return 1;
    case patch::PatchFailure::NotAPatch:
      return Refuse("it is neither a BPS patch (starting \"BPS1\") nor an IPS patch (starting \"PATCH\")");
    case patch::PatchFailure::Truncated:
      return Refuse("the patch is cut short: it ends before its records or checksums do");
    case patch::PatchFailure::Malformed:
      return Refuse("the patch is damaged: it reads or writes outside the image and its result");
    case patch::PatchFailure::PatchCrc:
      return Refuse("the patch is damaged: its own checksum says " + crc(done.PatchCrc) + ", its bytes give " +
                    crc(done.FoundCrc));
    case patch::PatchFailure::SourceSize:
      return Refuse("it was made for another image, of " + dec(done.SourceSize) + " bytes (CRC32 " +
                    crc(done.SourceCrc) + "); the image open here holds " + dec(done.FoundSize) +
                    " bytes. Open the image it was made for");
    case patch::PatchFailure::SourceCrc:
      return Refuse("it was made for another image, of the same size but CRC32 " + crc(done.SourceCrc) +
                    "; the image open here has CRC32 " + crc(done.FoundCrc) +
                    ". Open the image it was made for (or Undo the changes made since)");
    case patch::PatchFailure::TargetCrc:
      return Refuse("the patched image's CRC32 is " + crc(done.FoundCrc) + ", not the " + crc(done.TargetCrc) +
                    " the patch promises: the patch is damaged");
    default:
      return Refuse("the patch cannot be applied");
  }
}

// `count` bytes written at `at` of `image` in place (the page's copy in
// the module), the header's checksum kept right as every write of the
// library keeps it: the sum written, or -1 when the checksum was not right
// before (or there is no header) and was left alone; -2 for bytes that do
// not lie inside the image.
EMSCRIPTEN_KEEPALIVE int zw_write(std::uint8_t* image, std::size_t size, double at, const std::uint8_t* bytes,
                                  std::size_t count) {
  if (!(at >= 0) || at + static_cast<double>(count) > static_cast<double>(size)) return -2;
  const std::span<std::uint8_t> whole(image, size);
  const bool keep = HeaderChecksumRight(whole);
  std::memcpy(image + static_cast<std::size_t>(at), bytes, count);
  return keep ? WriteHeaderChecksum(whole) : -1;
}

// The header's checksum of `after` (a change of `before`, in place) set
// right when `before`'s was right and `after`'s is not: the sum written, or
// -1 when nothing was written.
EMSCRIPTEN_KEEPALIVE int zw_keep_checksum(const std::uint8_t* before, std::size_t beforeSize, std::uint8_t* after,
                                          std::size_t afterSize) {
  const std::span<std::uint8_t> changed(after, afterSize);
  if (!HeaderChecksumRight(Bytes(before, beforeSize)) || afterSize < HeaderEnd || HeaderChecksumRight(changed)) {
    return -1;
  }
  if (std::memcmp(after + HeaderMagicAt, "SEGA", 4) != 0) return -1;
  return WriteHeaderChecksum(changed);
}

// The bytes the module's heap holds in use, for the tests of memory given back.
EMSCRIPTEN_KEEPALIVE double zw_heap_in_use() { return static_cast<double>(mallinfo().uordblks); }

// The CRC-32 of a PNG chunk's bytes, for the page's re-deflated chunks.
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_crc32(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

// One piece encoded (greedy, or smallest when `optimal`) as the result, for
// the benchmark; its length, or -1 with a message for a piece longer than a
// block.
EMSCRIPTEN_KEEPALIVE int zw_encode(const std::uint8_t* piece, std::size_t size, int optimal) {
  if (size > BlockSize) {
    Refuse("the piece holds " + std::to_string(size) + " bytes; a block holds at most 2048");
    return -1;
  }
  result.resize(MaxEncodedBlockSize);
  const std::span<const std::uint8_t> in = Bytes(piece, size);
  const std::size_t n = optimal ? EncodeBlockOptimal(in, result) : EncodeBlock(in, result);
  result.resize(n);
  return static_cast<int>(n);
}

// The name the decode mode gives the bytes of the block at `offset` of
// the file `name`, with `extension` (".bin", ".png") in place of its own.
EMSCRIPTEN_KEEPALIVE const char* zw_block_name(const char* name, double offset, const char* extension) {
  line = PathStem(name) + "_" + HexDigits(static_cast<std::uint64_t>(offset), 4) + extension;
  return line.c_str();
}

// The stem of the file `name` (its name up to its last dot).
EMSCRIPTEN_KEEPALIVE const char* zw_stem(const char* name) {
  line = PathStem(name);
  return line.c_str();
}

// `text` read as a hexadecimal offset as the extended forms read one; -1
// when it is none.
EMSCRIPTEN_KEEPALIVE double zw_parse_hex(const char* text) {
  const std::optional<std::uint64_t> value = ParseStrictHex(text);
  return value ? static_cast<double>(*value) : -1;
}

// The offset `text` names as the page shows it ("0x" and at least four
// digits), exact at any size (a double is not past 2^53); "" when it is
// none.
EMSCRIPTEN_KEEPALIVE const char* zw_hex_text(const char* text) {
  const std::optional<std::uint64_t> value = ParseStrictHex(text);
  line = value ? HexNumber(*value) : "";
  return line.c_str();
}

// ---- save states ----

// Whether `bytes` begin as a save state the library reads (its signature):
// how a file dropped on the page is told from an image.
EMSCRIPTEN_KEEPALIVE int zw_is_state(const std::uint8_t* bytes, std::size_t size) {
  return state::HasStateSignature(Bytes(bytes, size)) ? 1 : 0;
}

// Reads the state in `bytes` and keeps it (its trace dropped): 1 with the
// facts --state prints in zw_lines; 0 with the refusal, worded after the
// file's name, in zw_message (the state open before stays).
EMSCRIPTEN_KEEPALIVE int zw_state_open(const std::uint8_t* bytes, std::size_t size) {
  state::ReadResult read = state::ReadState(Bytes(bytes, size));
  if (!read.State) return Refuse(state::FailureText(read));
  video = std::move(read.State);
  trace = state::Trace{};
  tracedBlocks.clear();
  tracedRuns.clear();
  lines.clear();
  for (const std::string& fact : state::StateFactLines(*video)) lines += fact + "\n";
  return 1;
}

// The largest state file the page reads, as the command line's.
EMSCRIPTEN_KEEPALIVE double zw_state_max_file() { return static_cast<double>(state::MaxStateFile); }

// The 32 bytes of the state's palette line `line` (0 to 3) into `words`.
EMSCRIPTEN_KEEPALIVE void zw_state_palette(int line, std::uint8_t* words) {
  if (!video) return;
  const std::array<std::uint8_t, 32> w = state::PaletteLineWords(*video, static_cast<unsigned>(line & 3));
  std::memcpy(words, w.data(), w.size());
}

// Traces the state's VRAM tiles in `image` (the image whose map the page
// lists); the stretches found.
EMSCRIPTEN_KEEPALIVE int zw_state_trace(const std::uint8_t* image, std::size_t size) {
  if (!video) return 0;
  trace = state::TraceTiles(Bytes(image, size), video->Vram);
  MapTraceToBlocks();
  return static_cast<int>(trace.Stretches.size());
}

// The trace's sources as the module holds them, and taking them from
// another instance of the module (a large image is traced in a worker):
// a source is plain data.
static_assert(std::is_trivially_copyable_v<state::TileSource>);
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zw_trace_data() {
  return reinterpret_cast<const std::uint8_t*>(trace.Tiles.data());
}
EMSCRIPTEN_KEEPALIVE int zw_trace_size() { return static_cast<int>(trace.Tiles.size() * sizeof(state::TileSource)); }
EMSCRIPTEN_KEEPALIVE void zw_set_trace(const std::uint8_t* data, int bytes) {
  trace = state::Trace{};
  trace.Tiles.resize(static_cast<std::size_t>(bytes) / sizeof(state::TileSource));
  if (!trace.Tiles.empty()) std::memcpy(trace.Tiles.data(), data, trace.Tiles.size() * sizeof(state::TileSource));
  MapTraceToBlocks();
}

// Draws the state's screen (with each pixel's origin, for zw_screen_at):
// its VRAM with the image's tiles now in place of the traced ones (see
// EditedVram; `moves` holds `moveCount` pairs of doubles), as RGBA pixels in
// the result; sides[0], sides[1] its width and height; the VRAM tiles that
// differ from the state's. -1 with no state.
EMSCRIPTEN_KEEPALIVE int zw_screen_draw(const std::uint8_t* image, std::size_t size, double editOffset,
                                        const std::uint8_t* edit, std::size_t editSize, const double* moves,
                                        int moveCount, std::uint32_t* sides) {
  if (!video) return -1;
  const std::vector<std::uint8_t> vram =
      EditedVram(Bytes(image, size), editOffset, Bytes(edit, editSize),
                 moves == nullptr ? std::span<const double>()
                                  : std::span<const double>(moves, static_cast<std::size_t>(moveCount) * 2));
  state::DrawOptions options;
  options.Origins = true;
  options.Vram = vram;
  screen = state::DrawScreen(*video, options);
  sides[0] = screen.Width;
  sides[1] = screen.Height;
  const std::size_t pixels = std::size_t{screen.Width} * screen.Height;
  result.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(&result[4 * i], &screen.Rgb[3 * i], 3);
    result[4 * i + 3] = 255;
  }
  int changed = 0;
  for (std::size_t t = 0; t < state::VramTiles; ++t) {
    changed += std::memcmp(vram.data() + t * 32, video->Vram.data() + t * 32, 32) != 0 ? 1 : 0;
  }
  return changed;
}

// What lies at pixel (x, y) of the screen last drawn, into `out` (20
// numbers): 0 its layer (0 backdrop, 1 plane B, 2 plane A, 3 window, 4
// sprite), 1 the sprite's number, 2 the VRAM tile, 3 the palette line, 4
// the colour, 5 and 6 its flips (horizontal, vertical), 7 its priority, 8
// its shade (0 normal, 1 shadow, 2 highlight); then where the tile came
// from: 9 the trace's kind (-1 not traced, 0 not found, 1 blank, 2 a run, 3
// a block alone, 4 raw), 10 the run's or raw tile's offset, 11 the tile in
// the run, 12 the flip it was found with (0 none, 1 horizontal, 2
// vertical, 3 both); 13 the block of the map holding it (-1 none), 14 the
// tile in that block, 15 the block's place in its run, 16 the run's
// blocks; 17 whether the tile is on the screen's area; 18 and 19 the
// pixel's place in its 8 x 8 cell on the screen (0 to 7 each). 0 outside.
EMSCRIPTEN_KEEPALIVE int zw_screen_at(int x, int y, double* out) {
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= screen.Width ||
      static_cast<std::uint32_t>(y) >= screen.Height || screen.Origins.empty()) {
    return 0;
  }
  const state::PixelOrigin& o =
      screen.Origins[static_cast<std::size_t>(y) * screen.Width + static_cast<std::size_t>(x)];
  out[0] = static_cast<double>(o.From);
  out[1] = o.Sprite;
  out[2] = o.Tile;
  out[3] = o.PaletteLine;
  out[4] = o.Colour;
  out[5] = o.HFlip ? 1 : 0;
  out[6] = o.VFlip ? 1 : 0;
  out[7] = o.Priority ? 1 : 0;
  out[8] = static_cast<double>(o.Shade);
  out[9] = -1;
  out[13] = -1;
  for (int k : {10, 11, 12, 14, 15, 16}) out[k] = 0;
  out[17] = o.Tile < screen.TilesOnScreen.size() && screen.TilesOnScreen[o.Tile] ? 1 : 0;
  out[18] = o.HFlip ? 7 - o.TileX : o.TileX;
  out[19] = o.VFlip ? 7 - o.TileY : o.TileY;
  if (o.From != state::Layer::Backdrop && o.Tile < trace.Tiles.size()) {
    const state::TileSource& s = trace.Tiles[o.Tile];
    out[9] = static_cast<double>(s.Kind);
    out[10] = static_cast<double>(s.Offset);
    out[11] = s.Tile;
    out[12] = static_cast<double>(s.Flipped);
    const TracedBlock& b = tracedBlocks[o.Tile];
    if (IsRunSource(s) && b.Place != 0) {
      out[13] = static_cast<double>(b.Offset);
      out[14] = b.Tile;
      out[15] = b.Place;
      out[16] = b.RunLength;
    }
  }
  return 1;
}

// The blocks of the map (offsets of the image traced, in hexadecimal, a
// line each in zw_lines) that hold a tile the screen last drawn places on
// its area, and the counts of --find's "on screen" line after them:
// "on screen: N tiles, ...". The number of blocks.
EMSCRIPTEN_KEEPALIVE int zw_screen_blocks() {
  lines.clear();
  std::set<std::uint64_t> offsets;
  for (std::size_t t = 0; t < tracedBlocks.size() && t < screen.TilesOnScreen.size(); ++t) {
    if (screen.TilesOnScreen[t] && tracedBlocks[t].Place != 0) offsets.insert(tracedBlocks[t].Offset);
  }
  for (const std::uint64_t o : offsets) lines += HexDigits(o, 6) + "\n";
  if (!trace.Tiles.empty()) lines += state::OnScreenLine(state::CountOnScreen(trace, screen.TilesOnScreen)) + "\n";
  return static_cast<int>(offsets.size());
}

}  // extern "C"
