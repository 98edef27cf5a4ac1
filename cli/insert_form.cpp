// --insert IMAGE HEXOFFSET PIECE [--move] [--at HEXOFFSET] [--pointer
// HEXOFFSET]... [--force]: a piece packed and put back into a game image by
// the rules of codec/insert.h, saved in one atomic step.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "codec/format.h"
#include "codec/insert.h"
#include "util/number_text.h"

namespace zembrik {

namespace {

constexpr OptionSpec InsertOptionSpecs[] = {
    {"--move", false, false},
    {"--at", true, false},
    {"--pointer", true, true},
    {"--force", false, false},
};

}  // namespace

int Insert(const std::vector<std::string>& args) {
  const std::optional<FormArguments> form = ParseForm(args, InsertOptionSpecs);
  if (!form) return ExitUsageError;
  if (!TakesArguments(form->Positional, 3, "IMAGE HEXOFFSET PIECE")) return ExitUsageError;
  const std::string& imagePath = form->Positional[1];
  const std::string& piecePath = form->Positional[3];
  const std::optional<std::uint64_t> offset = OffsetArgument(form->Positional[2]);
  if (!offset) return ExitUsageError;
  InsertOptions options;
  options.Move = form->Has("--move");
  options.Force = form->Has("--force");
  for (const std::string& text : form->Values("--at")) {
    options.At = OffsetArgument(text);
    if (!options.At) return ExitUsageError;
  }
  for (const std::string& text : form->Values("--pointer")) {
    const std::optional<std::uint64_t> pointer = OffsetArgument(text);
    if (!pointer) return ExitUsageError;
    options.Pointers.push_back(*pointer);
  }
  if (!options.Move && (options.At || !options.Pointers.empty())) {
    return UsageError(std::string(options.At ? "--at" : "--pointer") +
                      " names where a moved block goes or what "
                      "refers to it, and needs --move");
  }

  const std::optional<std::vector<std::uint8_t>> piece =
      WholeFile(piecePath, BlockSize, "a block holds at most 2048; split it (zembrik --optimal does)");
  if (!piece) return ExitDataError;
  const std::optional<std::vector<std::uint8_t>> image =
      WholeFile(imagePath, MaxInsertImageSize, "--insert takes images of at most 256 MiB");
  if (!image) return ExitDataError;
  if (!OffsetInside(*offset, image->size(), imagePath)) return ExitDataError;
  if (!IsMarkedWritable(imagePath)) {
    return DataError(Quoted(imagePath) + " is read-only; make it writable to insert into it");
  }
  const InsertResult result = InsertPiece(*image, *offset, *piece, options);
  if (result.Failure != InsertFailure::None) {
    return DataError(Quoted(imagePath) + ": " + result.Message + ". Nothing was written");
  }
  if (!Save(imagePath, result.Image, "it is as it was")) return ExitDataError;
  for (const std::string& line : result.Lines) PrintFact(line);
  return ExitDone;
}

}  // namespace zembrik
