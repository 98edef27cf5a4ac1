#include "util/file_access.h"

namespace zembrik {

bool IsExistingFile(const std::string& path) { return platform::QueryPathKind(path) == platform::PathKind::File; }

std::uint64_t QueryFileSize(const std::string& path) { return platform::LookupFileSize(path).value_or(0); }

bool IsMarkedWritable(const std::string& path) { return platform::IsMarkedWritable(path); }

std::optional<InputFile> OpenInputFile(const std::string& path) {
  const std::optional<platform::FileHandle> file = platform::OpenForReading(path);
  if (!file) return std::nullopt;
  return InputFile{*file};
}

std::optional<std::vector<std::uint8_t>> ReadNext(InputFile& file, std::size_t maxBytes) {
  std::vector<std::uint8_t> bytes(maxBytes);
  const std::optional<std::size_t> got = platform::ReadBytes(file.Handle, bytes.data(), maxBytes);
  if (!got) return std::nullopt;
  bytes.resize(*got);
  return bytes;
}

void CloseInputFile(InputFile& file) { platform::CloseFile(file.Handle); }

std::optional<std::vector<std::uint8_t>> ReadFileRange(const std::string& path, std::uint64_t offset,
                                                       std::size_t maxBytes) {
  std::optional<InputFile> file = OpenInputFile(path);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (platform::SeekFromStart(file->Handle, offset)) bytes = ReadNext(*file, maxBytes);
  CloseInputFile(*file);
  return bytes;
}

bool SaveFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::optional<StagedFile> staged = StageFile(path, bytes);
  return staged && CommitFile(*staged);
}

std::optional<StagedFile> StageFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return platform::StageFile(path, bytes);
}

bool CommitFile(const StagedFile& file) { return platform::CommitStagedFile(file); }

void DiscardFile(const StagedFile& file) { platform::DiscardStagedFile(file); }

}  // namespace zembrik
