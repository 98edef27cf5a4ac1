// The extended forms' dispatch, --help, --version and --optimal; the other
// forms live in cli/*_forms.cpp and cli/insert_form.cpp (see cli/forms.h).
#include "cli/extended.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "cli/file_access.h"
#include "cli/form_support.h"
#include "cli/forms.h"
#include "cli/messages.h"
#include "cli/modes.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (CMakeLists.txt sets it)"
#endif

namespace zembrik {
namespace {

// Each entry is one line of output without its line end: RunForm hands them to PrintFact one by
// one, in this order, and continuation lines are lined up by the spaces inside the strings. The
// compiler does not tie this text to the code: a form added or renamed in RunForm has to be
// changed here by hand, and so do the exit statuses quoted here when ExitDone, ExitDataError or
// ExitUsageError change.
constexpr std::string_view HelpText[] = {
    "zembrik packs and unpacks the graphics blocks of \"Tiny Toon Adventures - Buster's Hidden Treasure\".",
    "",
    "The classic forms (a banner first, console lines in CR LF, exit status 0 for refusals):",
    "  zembrik FILE HEXOFFSET   decode the block at HEXOFFSET of FILE into <stem>_<OFFSET>.bin",
    "  zembrik FILE             cut FILE into 2048-byte pieces, each packed into <stem>.<NN>.cmp.bin",
    "",
    "Extended forms (no banner; exit 0 done, 1 the files or data do not allow the job, 2 a malformed",
    "command line; offsets are hexadecimal, with an optional $, 0x or 0X in front):",
    "  zembrik --help                          this text",
    "  zembrik --version                       the version",
    "  zembrik --optimal FILE                  as zembrik FILE, but each block the smallest one that",
    "                                          decodes back to its piece; one line a block",
    "  zembrik --info FILE HEXOFFSET           the block at HEXOFFSET: its size word, packed and decoded",
    "                                          sizes, whether it ends at its size word and whether it",
    "                                          runs past the end of FILE; writes nothing",
    "  zembrik --insert IMAGE HEXOFFSET PIECE [--move] [--at HEXOFFSET] [--pointer HEXOFFSET]... [--force]",
    "                 [--keep-old]             packs PIECE (at most 2048 bytes, as many as the old block",
    "                                          decodes to; --force lifts that) into a block exactly as long",
    "                                          as the block at HEXOFFSET of IMAGE and writes it there; when",
    "                                          even the smallest block is longer, --move puts it (or its run)",
    "                                          in free space by IMAGE's map (--map), or at --at, rewrites the",
    "                                          references to it (or those named by --pointer) and fills its",
    "                                          old space with padding (--keep-old keeps it); a Mega Drive",
    "                                          header's checksum is kept right; the result is checked",
    "                                          before it is saved",
    "                                          PIECE is the bytes of tiles: a PNG picture there is refused;",
    "                                          make its tiles with --from-png first and insert the .bin",
    "  zembrik --refs IMAGE HEXOFFSET          the even offsets of IMAGE that hold HEXOFFSET as a 32-bit",
    "                                          big-endian value (pointers to a block)",
    "  zembrik --map IMAGE                     IMAGE's regions in order, one a line: START END KIND",
    "                                          (header, run, block, free or data) and, for a run or a",
    "                                          block, its block count, sizes and references",
    "  zembrik --png FILE [PALETTE] [--width N] [--sprite WxH] [--force]",
    "                                          FILE's 4bpp tiles (at most 131,072) as <stem>.png, indexed,",
    "                                          N tiles a row (16), or in sprites of WxH tiles (1 to 4 each)",
    "                                          in the console's order, column by column; in the colours of",
    "                                          PALETTE (32 bytes: 16 Mega Drive colour words) or 16 greys;",
    "                                          replaces an existing <stem>.png only with --force",
    "  zembrik --from-png PNG [PALETTE] [--width N] [--sprite WxH]",
    "                                          the tiles of a picture back as <stem>.bin (replaced)",
    "                                          --palette IMAGE HEXOFFSET in place of PALETTE: the 32 bytes at",
    "                                          HEXOFFSET of IMAGE; a save state as PALETTE is its palette",
    "                                          line 0, --palette STATE N its line N (0 to 3)",
    "  zembrik --scan IMAGE                    the offsets where a block plausibly starts, with their",
    "                                          packed and decoded sizes and the evidence",
    "  zembrik --patch ORIGINAL CHANGED PATCH  the patch from ORIGINAL to CHANGED: BPS when PATCH ends in .bps",
    "                                          (with checksums; moved data costs a few bytes), IPS for .ips",
    "  zembrik --apply PATCH FILE OUT          PATCH (BPS or IPS) applied to FILE, saved as OUT; a BPS patch",
    "                                          is checked against FILE's size and CRC32 and OUT's CRC32",
    "  zembrik --find IMAGE TILES              the runs and blocks of IMAGE whose tiles hold tiles of TILES",
    "                                          (4bpp tiles, or a PNG read as --from-png reads it), and the",
    "                                          places IMAGE holds them unpacked (raw), best first; with a save",
    "                                          state as TILES, where each of its VRAM tiles came from and what",
    "                                          is on screen",
    "  zembrik --state STATE                   a save state's facts (GST, BlastEm, Genesis Plus GX 1.7.6):",
    "                                          display, tables, scrolling, its four palettes, its tiles",
    "  zembrik --screen STATE [OUT.png]        the screen drawn from a save state as the console draws it,",
    "                                          as OUT.png (STATE's stem .screen.png)",
    "  zembrik --palettes IMAGE                the places of IMAGE where 16 colour words lie (only bits",
    "                                          0x0EEE set, not all alike, at even offsets): the offset",
    "                                          and the words, and runs of 2 to 4 palettes noted",
    "  zembrik --extract IMAGE DIR [PALETTE | --palette IMAGE HEXOFFSET] [--width N] [--sprite WxH] [--force]",
    "                                          every run of blocks of IMAGE as a picture DIR/<OFFSET>.png, and",
    "                                          the manifest DIR/zembrik.toml (docs/project.md)",
    "  zembrik --build DIR OUT                 the original image with the project's changed pictures put",
    "                                          back (in place, or moved with their references), as OUT",
    "",
    "Examples:",
    "  zembrik TT.bin 0x34A2A                  (0x needs no quoting; quote '$34A2A' in bash and PowerShell)",
    "  zembrik --info TT.bin 0x34A2A",
    "  zembrik --insert TT.bin 0x34A2A TT_34A2A.bin",
    "  zembrik --insert TT.bin 0x34A2A TT_34A2A.bin --move",
    "  zembrik --find TT.bin TT.gs0            (which blocks are on the screen of a save state)",
};

// Runs --optimal: checks the command line, then the file, and leaves cutting, encoding and saving
// to CompressFile, the function the classic encode mode calls too. The status tells the refusals
// apart: 2 for a wrong argument list, 1 for a file that cannot be read, is empty or whose blocks
// cannot be saved.
int Optimal(const std::vector<std::string>& args) {
  // The count leaves out the form itself: with `--optimal FILE` args holds two strings and the
  // count asked for is 1. This has to come before args[1], an access that is not range-checked.
  if (!TakesArguments(args, 1, "FILE")) return ExitUsageError;
  const std::string& path = args[1];
  // Closed on every way out of this function, also when CompressFile throws std::bad_alloc:
  // unwinding closes the handle before RunExtended's handler runs.
  ScopedInputFile input(path);
  // Tested before the size, so that a file that could not be opened is not judged by its size and
  // called empty.
  if (!Readable(input.File, path)) return ExitDataError;
  // CompressFile itself would not refuse an empty file: it makes Size / BlockSize + 1 blocks, so 0
  // bytes still give 0 + 1 = 1, a block file for a piece of no bytes.
  if (input.File.Size == 0) return DataError(Quoted(path) + " is empty; there is nothing to pack");
  // The two flags are independent in CompressFile. Optimal picks EncodeBlockOptimal over the
  // greedy EncodeBlock; Extended picks the one-line reports and the error messages that give the
  // system's reason, and has all the block files' names checked with Replaceable before the first
  // is written.
  CompressOptions options;
  options.Optimal = true;
  options.Extended = true;
  // A false stands for a block file that may not be replaced, found before anything is written, or
  // for a read or save that failed on the way. In the second case the blocks already saved stay in
  // the folder, so status 1 does not mean that nothing changed.
  return CompressFile(path, input.File, options) ? ExitDone : ExitDataError;
}

// Picks the form by comparing the whole of args[0], case included, so the order of the tests does
// not matter and `--Info` or `--info=x` is an unknown option. Needs at least one argument, which
// RunTool makes sure of before it calls RunExtended. The value returned is the form's exit status,
// not yet passed through FinishOutput.
int RunForm(const std::vector<std::string>& args) {
  const std::string& form = args[0];
  if (form == "--help") {
    // Checked before the first line is printed, so that a refused command line gives status 2
    // without the help text.
    if (!TakesArguments(args, 0, "")) return ExitUsageError;
    for (const std::string_view line : HelpText) PrintFact(line);
    return ExitDone;
  }
  if (form == "--version") {
    if (!TakesArguments(args, 0, "")) return ExitUsageError;
    // The compiler joins the two adjacent literals, so ZEMBRIK_VERSION must be defined with its
    // quotes, as a string literal; the #error above only catches a missing definition.
    PrintFact("zembrik " ZEMBRIK_VERSION);
    return ExitDone;
  }
  // From here on a form gets the whole of args, its own name still at index 0, so its first real
  // argument is args[1], as in Optimal.
  if (form == "--optimal") return Optimal(args);
  if (form == "--info") return Info(args);
  if (form == "--insert") return Insert(args);
  if (form == "--png") return ToPng(args);
  if (form == "--from-png") return FromPng(args);
  if (form == "--scan") return Scan(args);
  if (form == "--refs") return Refs(args);
  if (form == "--palettes") return Palettes(args);
  if (form == "--extract") return Extract(args);
  if (form == "--build") return Build(args);
  if (form == "--map") return Map(args);
  if (form == "--patch") return Patch(args);
  if (form == "--apply") return Apply(args);
  if (form == "--find") return Find(args);
  if (form == "--state") return State(args);
  if (form == "--screen") return Screen(args);
  // A bare `--` ends here too, since RunTool sends on whatever begins with those two characters.
  return UsageError("unknown option " + Quoted(form));
}

}  // namespace

// Wraps RunForm so that running out of memory ends in a message and a status, and so that both
// outcomes leave through FinishOutput. Only std::bad_alloc is caught; another exception passes
// through to the caller.
int RunExtended(const std::vector<std::string>& args) {
  int status = ExitDone;
  try {
    status = RunForm(args);
  } catch (const std::bad_alloc&) {
    // By now unwinding has released what the form held, which leaves memory for the report. For
    // --optimal this also covers a shortage on an encoding thread: MakePiece notes it in the
    // piece, and CompressFile throws it again on this thread.
    status = ReportOutOfMemory(args);
  }
  // Outside the try block, so it runs after a failed form as well. What it returns is the exit
  // status, and it need not be the status passed in.
  return FinishOutput(status);
}

}  // namespace zembrik
