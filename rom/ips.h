// IPS patches: how changes to a game image are passed on. A patch is
// "PATCH", then records of a 3-byte big-endian offset, a 2-byte big-endian
// length and that many bytes to write there, then "EOF".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zembrik::ips {

// The offset whose three bytes read "EOF": no record may start there.
inline constexpr std::uint64_t EofOffset = 0x454F46;
// The first offset a record's 3-byte offset cannot hold (16 MiB).
inline constexpr std::uint64_t OffsetLimit = std::uint64_t{1} << 24;
// The most bytes one record holds.
inline constexpr std::size_t RecordMost = 0xFFFF;

// The patch that turns `original` into `changed` (at least as long): one
// record per stretch of changed bytes (stretches fewer than 6 equal bytes
// apart joined, as a record of its own costs 5), the bytes past the end of
// `original` written as changed, a stretch cut after RecordMost bytes, and
// a record that would start at EofOffset started one byte earlier. With no
// change, "PATCH" "EOF". Nothing, with a sentence in *error, when a record
// would have to start at OffsetLimit or beyond or `changed` is shorter
// than `original`. Memory in, memory out; never fails otherwise.
std::optional<std::vector<std::uint8_t>> MakePatch(std::span<const std::uint8_t> original,
                                                   std::span<const std::uint8_t> changed, std::string* error);

}  // namespace zembrik::ips
