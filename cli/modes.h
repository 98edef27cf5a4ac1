// The two modes: a file in, files out, reports on the console.
#pragma once

#include <cstdint>
#include <string>

#include "cli/file_access.h"

namespace zembrik {

// Decodes the block whose size word starts at `offset` of the file `path`,
// open as `input`, and saves the produced bytes as <dir><stem>_<OFFSET>.bin,
// then prints the three-line report. Expects an existing file with offset
// below its size. Returns false, after its one-line message, when the input
// cannot be read or the output cannot be written.
bool DecompressFile(const std::string& path, std::uint32_t offset, InputFile& input);

// How CompressFile packs and reports.
struct CompressOptions {
  bool Optimal = false;   // the smallest blocks (EncodeBlockOptimal), not the greedy ones
  bool Extended = false;  // one line a block, and errors on standard error, as the extended forms report
};

// Cuts the file `path`, open as `input`, into BlockSize pieces (size /
// BlockSize + 1 blocks, by the size taken when it was opened) and saves each
// as the packed block <dir><stem>.<NN>.cmp.bin, printing a report per block.
// Expects an existing, non-empty file. Returns false, after its one-line
// message, when the input cannot be read (also when it shrank) or a block
// cannot be written; the run stops there and earlier blocks stay.
bool CompressFile(const std::string& path, InputFile& input, const CompressOptions& options = {});

}  // namespace zembrik
