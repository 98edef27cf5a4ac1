#include "rom/ips.h"

#include "text/hex_text.h"

namespace zembrik::ips {
namespace {

// Equal bytes that still join two stretches into one record.
constexpr std::size_t JoinGap = 5;

}  // namespace

std::optional<std::vector<std::uint8_t>> MakePatch(std::span<const std::uint8_t> original,
                                                   std::span<const std::uint8_t> changed, std::string* error) {
  if (changed.size() < original.size()) {
    if (error) *error = "the changed image is shorter than the one opened; an IPS patch cannot shorten a file";
    return std::nullopt;
  }
  const auto differs = [&](std::size_t i) { return i >= original.size() || original[i] != changed[i]; };
  std::vector<std::uint8_t> patch{'P', 'A', 'T', 'C', 'H'};
  std::size_t i = 0;
  while (i < changed.size()) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    // The stretch from i: to its last changed byte, joining later ones
    // fewer than JoinGap + 1 equal bytes away, at most RecordMost bytes.
    std::size_t start = i;
    if (start == EofOffset) --start;
    std::size_t end = i + 1;  // one past the last changed byte taken
    for (std::size_t j = end; j < changed.size() && j - start < RecordMost && j - end <= JoinGap; ++j) {
      if (differs(j)) end = j + 1;
    }
    if (start >= OffsetLimit) {
      if (error) {
        *error = "the change at " + HexNumber(start, 1) +
                 " lies at 16 MiB or beyond, where an IPS patch cannot reach; save the whole image instead";
      }
      return std::nullopt;
    }
    const std::size_t length = end - start;
    patch.insert(patch.end(), {static_cast<std::uint8_t>(start >> 16), static_cast<std::uint8_t>(start >> 8),
                               static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
    patch.insert(patch.end(), changed.begin() + static_cast<std::ptrdiff_t>(start),
                 changed.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  return patch;
}

}  // namespace zembrik::ips
