// Arbitrary bytes as a save state: read, and when read, its screen drawn
// with origins, and, as the input's first byte picks, again from VRAM
// given apart (bit 4), its facts and picture written (bit 5) and its tiles
// traced in a small image made of the input (bit 6). That byte also picks a
// format's signature to put in front (its value modulo 5), so that
// mutations reach past the signatures into the layouts. What comes out is held to the screen's
// sizes and the origins to the state's tiles.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "state/save_state.h"
#include "state/screen.h"
#include "state/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik;
  if (size == 0) return 0;
  static constexpr std::string_view Signatures[] = {"", "GST\x40\xE0", std::string_view("BLSTSZ\x01\x07", 8),
                                                    "GENPLUS-GX 1.7.6", std::string_view("RASTATE\x01", 8)};
  const std::string_view signature = Signatures[data[0] % 5];
  std::vector<std::uint8_t> file(signature.begin(), signature.end());
  file.insert(file.end(), data + 1, data + size);
  // Short inputs reach the layouts' far offsets when stretched: the rest
  // repeated up to a GST's size.
  if ((data[0] & 0x80) && size > 1) {
    while (file.size() < 0x22600) file.insert(file.end(), data + 1, data + size);
  }
  const state::ReadResult read = state::ReadState(file);
  if (!read.State) {
    FUZZ_CHECK(read.Why != state::Failure::None);
    return 0;
  }
  const state::VideoState& video = *read.State;
  FUZZ_CHECK(video.Vram.size() == state::VramBytes);
  FUZZ_CHECK(state::HasStateSignature(file));
  const state::Screen screen = state::DrawScreen(video, {true, {}});
  FUZZ_CHECK(screen.Width == 320 || screen.Width == 256);
  FUZZ_CHECK(screen.Height == 224 || screen.Height == 240);
  FUZZ_CHECK(screen.Rgb.size() == std::size_t{screen.Width} * screen.Height * 3);
  FUZZ_CHECK(screen.Origins.size() == std::size_t{screen.Width} * screen.Height);
  FUZZ_CHECK(screen.SpritesOnScreen <= 80);
  for (const state::PixelOrigin& o : screen.Origins) {
    FUZZ_CHECK(o.Tile < state::VramTiles && o.PaletteLine < 4 && o.Colour < 16 && o.TileX < 8 && o.TileY < 8);
    if (o.From != state::Layer::Backdrop) {
      FUZZ_CHECK(screen.TilesOnScreen[o.Tile]);
      FUZZ_CHECK(o.Colour != 0);
    }
  }
  FUZZ_CHECK(state::SpriteList(video).size() <= 80);
  if (data[0] & 0x10) {  // the same screen from the same VRAM given apart
    const state::Screen again = state::DrawScreen(video, {false, video.Vram});
    FUZZ_CHECK(again.Rgb == screen.Rgb);
  }
  if (data[0] & 0x20) {
    FUZZ_CHECK(!state::StateFactLines(video).empty());
    FUZZ_CHECK(!state::ScreenPng(screen).empty());
  }
  if (!(data[0] & 0x40)) return 0;
  // VRAM traced in the input itself as an image (its raw tiles at least).
  const state::Trace trace = state::TraceTiles(std::span(data, size < 4096 ? size : 4096), video.Vram);
  FUZZ_CHECK(trace.Tiles.size() == state::VramTiles);
  std::uint32_t next = 0;
  for (const state::Stretch& s : trace.Stretches) {
    FUZZ_CHECK(s.FirstTile >= next && s.Count >= 1 && s.FirstTile + s.Count <= state::VramTiles);
    next = s.FirstTile + s.Count;
    FUZZ_CHECK(!state::StretchLine(s).empty());
  }
  return 0;
}
