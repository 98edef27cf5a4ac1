// --insert IMAGE HEXOFFSET PIECE [--move] [--at HEXOFFSET] [--pointer
// HEXOFFSET]... [--force] [--keep-old]: a piece packed and put back into a
// game image by the rules of rom/insert.h, saved in one atomic step. The
// rules are the library's; this file words its refusals in the command's
// terms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/extended.h"
#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "codec/format.h"
#include "gfx/png.h"
#include "platform/platform.h"
#include "rom/insert.h"
#include "rom/insert_steps.h"
#include "text/number_text.h"

namespace zembrik {

namespace {

constexpr OptionRule InsertOptionRules[] = {
    {"--move", false, false},  {"--at", true, false},        {"--pointer", true, true},
    {"--force", false, false}, {"--keep-old", false, false},
};

// The piece is read whole, but never more than this (memory, not a rule:
// the library refuses a piece over what a block holds).
constexpr std::size_t PieceReadLimit = std::size_t{64} << 10;

// The library's refusal in the command's words: the option a figure came
// from in front, what to do after. The refusals the command makes before
// the library sees them (an image too large, an offset outside it, --at or
// --pointer without --move) and those no option helps get none.
std::string Worded(const InsertResult& r) {
  std::string before;
  std::string after;
  switch (ReasonGroup(r.Reason)) {
    case InsertReasonGroup::PieceTooLong:
      after = "; split it (zembrik --optimal does)";
      break;
    case InsertReasonGroup::Place:
      before = "--at: ";
      if (r.Reason == InsertReason::AtInFill) {
        after = "; give a place in the padding at the image's end, or --force when you know these bytes are free";
      }
      break;
    case InsertReasonGroup::Pointer:
      before = "--pointer: ";
      after = "; check the reference";
      break;
    case InsertReasonGroup::NoBlockThere:
      after = "; give the offset of a block's size word (zembrik --map IMAGE lists them)";
      break;
    case InsertReasonGroup::DecodedSize:
      after = "; give the block's own piece, or --force to change its size";
      break;
    case InsertReasonGroup::DoesNotFit:
      after = "; use --move to put it elsewhere and rewrite the references to it";
      break;
    case InsertReasonGroup::Unreferenced:
      after = "; name the references the game uses with --pointer";
      break;
    case InsertReasonGroup::NoRoom:
      after = "; name space inside the image you know to be free with --at (a fill of --map with --force)";
      break;
    case InsertReasonGroup::SelfCheck:
      after = "; please report it with the image and the command";
      break;
    case InsertReasonGroup::None:
    case InsertReasonGroup::ImageTooLarge:
    case InsertReasonGroup::OffsetOutside:
    case InsertReasonGroup::NeedsMove:
    case InsertReasonGroup::Overlapping:
      break;
  }
  return before + r.Message + after;
}

// Whether the piece `path` (read as `piece`, nothing when it was too
// large or could not be read) begins with the PNG signature; a regular
// file too large to be a piece is looked at again for its first bytes.
bool PieceIsPng(const std::string& path, const std::optional<std::vector<std::uint8_t>>& piece) {
  constexpr std::size_t SignatureBytes = 8;
  if (piece) return png::HasSignature(*piece);
  ScopedInputFile file(path);
  if (!file.File.Regular || file.File.Size < SignatureBytes) return false;
  const std::optional<std::vector<std::uint8_t>> first = ReadAt(file.File, 0, SignatureBytes);
  return first && png::HasSignature(*first);
}

}  // namespace

int Insert(const std::vector<std::string>& args) {
  const std::optional<FormArguments> form = ParseForm(args, InsertOptionRules);
  if (!form) return ExitUsageError;
  if (!TakesArguments(form->Positional, 3, "IMAGE HEXOFFSET PIECE")) return ExitUsageError;
  const std::string& imagePath = form->Positional[1];
  const std::string& piecePath = form->Positional[3];
  const std::optional<std::uint64_t> offset = OffsetArgument(form->Positional[2]);
  if (!offset) return ExitUsageError;
  InsertOptions options;
  options.Move = form->Has("--move");
  options.Force = form->Has("--force");
  options.KeepOld = form->Has("--keep-old");
  for (const std::string& text : form->Values("--at")) {
    options.At = OffsetArgument(text);
    if (!options.At) return ExitUsageError;
  }
  for (const std::string& text : form->Values("--pointer")) {
    const std::optional<std::uint64_t> reference = OffsetArgument(text);
    if (!reference) return ExitUsageError;
    options.Pointers.push_back(*reference);
  }
  {
    // The rules that need no file: a malformed command line when they fail.
    InsertResult early;
    if (!CheckInsertArguments(0, 0, 0, options, early) && ReasonGroup(early.Reason) == InsertReasonGroup::NeedsMove) {
      return UsageError(std::string(early.Reason == InsertReason::AtWithoutMove ? "--at" : "--pointer") +
                        " names where a moved block goes or what refers to it, and needs --move");
    }
  }

  // PIECE is read to its end, whatever kind of file it is (a pipe works),
  // but never past what a block holds.
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> piece = ReadWholeInput(piecePath, PieceReadLimit, error);
  // A picture given for the piece is refused before any work: its bytes
  // are no tiles, and which palette and layout make tiles of it is
  // --from-png's to say.
  if (PieceIsPng(piecePath, piece)) {
    return DataError(Quoted(piecePath) + " is a PNG picture, not the bytes of a piece; make its tiles with zembrik " +
                     "--from-png " + Quoted(piecePath) + " [PALETTE] (which writes the .bin beside it) and insert " +
                     "that");
  }
  if (!piece) {
    if (error == std::errc::file_too_large) {
      return DataError(Quoted(piecePath) + " holds more than " + DecString(static_cast<std::int64_t>(PieceReadLimit)) +
                       " bytes, far more than a block holds; split it (zembrik --optimal does)");
    }
    return DataError(CannotRead(piecePath, error));
  }
  // An image named through a symbolic link is the file the link names, as
  // editors have it: the lock and the save are that file's, and the link
  // stays a link. Messages name the image as it was given.
  const std::optional<std::string> target = platform::FollowLinks(imagePath, error);
  if (!target) return DataError(CannotRead(imagePath, error));
  // The image is held against other runs that change it for the whole
  // read, change and save, so that two inserts at once keep both edits.
  std::optional<ImageLock> lock = LockImageForChange(*target, error);
  if (!lock) {
    if (error == std::errc::invalid_argument) {
      return DataError(Quoted(imagePath) + " is no regular file; --insert changes an image file in place");
    }
    return DataError(CannotRead(imagePath, error));
  }
  const std::uint64_t imageSize = lock->File.Size;
  if (imageSize > MaxInsertImageSize) {
    return DataError(Quoted(imagePath) + " holds " + DecString(static_cast<std::int64_t>(imageSize)) +
                     " bytes; --insert takes images of at most " +
                     DecString(static_cast<std::int64_t>(MaxInsertImageSize >> 20)) + " MiB (" +
                     DecString(static_cast<std::int64_t>(MaxInsertImageSize)) + " bytes)");
  }
  if (!OffsetInside(*offset, imageSize, imagePath)) return ExitDataError;
  if (!IsMarkedWritable(*target)) {
    return DataError(Quoted(imagePath) + " is read-only; make it writable to insert into it");
  }
  // Read whole and its handle closed (on Windows an open file cannot be
  // replaced); the lock stays until the save is done.
  const std::optional<std::vector<std::uint8_t>> image = ReadLockedImage(*lock, error);
  if (!image) return DataError(CannotRead(imagePath, error));
  const InsertResult result = InsertPiece(*image, *offset, *piece, options);
  if (result.Failure != InsertFailure::None) {
    return DataError(Quoted(imagePath) + ": " + Worded(result) + ". Nothing was written");
  }
  if (result.Unreached) {
    PrintError("warning: nothing in " + Quoted(imagePath) + " refers to the block at " + HexNumber(*offset) +
               " or to its run; the game may not read it");
  }
  if (!Save(*target, result.Image, "it is as it was")) return ExitDataError;
  for (const std::string& line : result.Lines) PrintFact(line);
  return FinishOutput(ExitDone, Quoted(imagePath) + " was saved");
}

}  // namespace zembrik
