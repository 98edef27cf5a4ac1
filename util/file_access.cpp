#include "util/file_access.h"

namespace zembrik {

InputFile OpenInputFile(const std::string& path) {
  const platform::OpenedInput opened = platform::OpenInput(path);
  return InputFile{opened.Kind, opened.Size, opened.Handle};
}

bool IsMarkedWritable(const std::string& path) { return platform::IsMarkedWritable(path); }

std::optional<std::vector<std::uint8_t>> ReadNext(InputFile& file, std::size_t count) {
  if (!file.Handle) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  const std::optional<std::size_t> got = platform::ReadBytes(*file.Handle, bytes.data(), count);
  if (!got || *got != count) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ReadAt(InputFile& file, std::uint64_t offset, std::size_t count) {
  if (!file.Handle || !platform::SeekFromStart(*file.Handle, offset)) return std::nullopt;
  return ReadNext(file, count);
}

void CloseInputFile(InputFile& file) {
  if (file.Handle) platform::CloseFile(*file.Handle);
  file.Handle.reset();
}

bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* leftover) {
  return platform::SaveFile(path, bytes, leftover);
}

}  // namespace zembrik
