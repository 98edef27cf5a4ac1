// Encodes one benchmark input once (and with "decode" after the name also
// decodes its blocks): a fixed amount of work for instruction counts under
// callgrind, which do not vary with the machine's load.
//   valgrind --tool=callgrind --toggle-collect='zembrik::EncodeBlock*'
//       build/test/bench/zembrik_encode_once tiles
//   valgrind --tool=callgrind --toggle-collect='zembrik::DecodeBlock*'
//       build/test/bench/zembrik_encode_once tiles decode
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "tests/data_gen.h"

int main(int argc, char** argv) {
  using zembrik::testdata::Kind;
  const std::string name = argc > 1 ? argv[1] : "tiles";
  std::vector<std::uint8_t> data;
  if (name == "tiles")
    data = zembrik::testdata::CorpusTiles();
  else if (name == "executable")
    data = zembrik::testdata::ExecutableBytes(1 << 20);
  else {
    for (Kind k : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Pattern, Kind::FewValues, Kind::Runs, Kind::Tiles}) {
      if (name == zembrik::testdata::KindName(k)) data = zembrik::testdata::Generate(k, 1 << 20, 42);
    }
  }
  if (data.empty()) {
    std::fprintf(stderr, "unknown input %s\n", name.c_str());
    return 2;
  }
  const bool decode = argc > 2 && std::strcmp(argv[2], "decode") == 0;
  std::vector<std::uint8_t> block(zembrik::MaxEncodedBlockSize);
  std::size_t packed = 0;
  std::size_t unpacked = 0;
  for (std::size_t at = 0; at < data.size(); at += zembrik::BlockSize) {
    const std::size_t n = std::min(zembrik::BlockSize, data.size() - at);
    const std::size_t size = zembrik::EncodeBlock(std::span<const std::uint8_t>(data.data() + at, n), block);
    packed += size;
    if (decode) unpacked += zembrik::DecodeBlock(std::span<const std::uint8_t>(block.data(), size)).Bytes.size();
  }
  if (decode && unpacked != data.size()) return 1;
  std::printf("%s: %zu -> %zu bytes\n", name.c_str(), data.size(), packed);
  return 0;
}
