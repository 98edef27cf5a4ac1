// BPS and IPS patches for Python: make_patch and apply_patch.
#include "python/src/binding.h"

#include "rom/patch.h"
#include "text/number_text.h"

namespace zembrik::python {
namespace {

// Eight digits are the full width of a 32-bit CRC, so the two sums quoted in one message can be
// compared digit by digit.
std::string Crc(std::uint32_t value) { return zembrik::HexDigits(value, 8); }

// make_patch(original, changed, kind="bps") -> bytes
PyObject* MakePatch(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[3];
  // Only the first two arguments are required. An omitted kind leaves slots[2] null, and the
  // default set below then stands.
  if (!ParseArguments("make_patch", args, nargs, kwnames, {"original", "changed", "kind"}, 3, 2, slots)) return nullptr;
  Buffer original, changed;
  if (!original.Take(slots[0], "original") || !changed.Take(slots[1], "changed")) return nullptr;
  zembrik::patch::PatchKind kind = zembrik::patch::PatchKind::Bps;
  if (slots[2]) {
    // Only an omitted kind means BPS. An explicit None is no str and raises TypeError here.
    if (!PyUnicode_Check(slots[2])) return Raise(PyExc_TypeError, "kind must be \"bps\" or \"ips\"");
    // The match is exact: "IPS" equals neither name and ends in the ValueError below.
    if (PyUnicode_CompareWithASCIIString(slots[2], "ips") == 0) {
      kind = zembrik::patch::PatchKind::Ips;
    } else if (PyUnicode_CompareWithASCIIString(slots[2], "bps") != 0) {
      return Raise(PyExc_ValueError, "kind must be \"bps\" or \"ips\"");
    }
  }
  zembrik::patch::PatchResult made;
  Bytes originalBytes, changedBytes;
  if (!original.Steady(&originalBytes) || !changed.Steady(&changedBytes)) return nullptr;
  // The lambda runs without the GIL, so it may touch no Python object: it reads the steady bytes
  // and writes to a local declared outside it. The qualified name matters, since a plain MakePatch
  // here is this wrapper.
  if (!WithoutGilOrNoMemory([&] { made = zembrik::patch::MakePatch(kind, originalBytes, changedBytes); })) {
    return nullptr;
  }
  if (made.Failure != zembrik::patch::PatchFailure::None) {
    // A first difference exactly at the end of a shorter `changed` means the file was only cut,
    // not altered. With 20 MiB cut to 17 MiB and the rest alike, Offset is 17 MiB and equals
    // changed's size, so the message speaks of the length. Any other offset names the place of the
    // change.
    if (changed.View().size() < original.View().size() && made.Offset == changed.View().size()) {
      return Raise(s.PatchError, "changed is " + Dec(changed.View().size()) +
                                     " bytes, shorter than original, and an IPS patch can cut a file only to fewer "
                                     "than 16 MiB; use kind=\"bps\"");
    }
    // IPS stores offsets in three bytes, so 0xFFFFFF is the highest it can write.
    return Raise(s.PatchError, "changed differs from original at " + zembrik::HexNumber(made.Offset) +
                                   ", at 16 MiB or beyond, where an IPS patch cannot reach; use kind=\"bps\"");
  }
  return BlockBytes(made.Bytes.data(), made.Bytes.size());
}

// apply_patch(patch, data) -> bytes
PyObject* ApplyPatch(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const State& s = StateOf(module);
  PyObject* slots[2];
  if (!ParseArguments("apply_patch", args, nargs, kwnames, {"patch", "data"}, 2, 2, slots)) return nullptr;
  Buffer patch, data;
  if (!patch.Take(slots[0], "patch") || !data.Take(slots[1], "data")) return nullptr;
  zembrik::patch::PatchResult applied;
  Bytes patchBytes, dataBytes;
  if (!patch.Steady(&patchBytes) || !data.Steady(&dataBytes)) return nullptr;
  // `applied` carries either the result or the failure with the sizes and CRCs found and expected.
  // Which of those fields a message may quote depends on Failure, so the switch reads them per
  // case.
  if (!WithoutGilOrNoMemory([&] { applied = zembrik::patch::ApplyPatch(patchBytes, dataBytes); })) return nullptr;
  using zembrik::patch::PatchFailure;
  // The exception type tells the caller what to replace: WrongSourceError when `data` is not what
  // the patch was made from, PatchError when the patch itself is at fault.
  switch (applied.Failure) {
    case PatchFailure::None:
      return BlockBytes(applied.Bytes.data(), applied.Bytes.size());
    case PatchFailure::NotAPatch:
      return Raise(s.PatchError, "patch is no BPS or IPS patch (it starts neither with b\"BPS1\" nor with b\"PATCH\")");
    case PatchFailure::Truncated:
      return Raise(s.PatchError, "patch ends before the patch does (it was cut short)");
    case PatchFailure::PatchCrc:
      return Raise(s.PatchError, "patch is damaged: its bytes give CRC32 " + Crc(applied.FoundCrc) + " where it says " +
                                     Crc(applied.PatchCrc));
    case PatchFailure::SourceSize:
      return Raise(s.WrongSourceError, "data holds " + Dec(applied.FoundSize) + " bytes, but the patch is for " +
                                           Dec(applied.SourceSize) + " bytes; apply it to the data it was made from");
    case PatchFailure::SourceCrc:
      return Raise(s.WrongSourceError, "data has CRC32 " + Crc(applied.FoundCrc) + ", but the patch is for CRC32 " +
                                           Crc(applied.SourceCrc) +
                                           "; apply it to the data it was made from (not data already patched)");
    // Here the patch was applied but the result's CRC32 is wrong, so the bytes are dropped and not
    // returned.
    case PatchFailure::TargetCrc:
      return Raise(s.PatchError, "the patch gives data with CRC32 " + Crc(applied.FoundCrc) + " where it promises " +
                                     Crc(applied.TargetCrc) + "; the patch is damaged");
    // Takes the failures without a case of their own. A value newly added to PatchFailure would
    // also get this text, and with a default present a compiler's switch warning would not point
    // it out.
    default:
      return Raise(
          s.PatchError,
          "patch is damaged: it reads outside its data, claims data over 256 MiB or holds bytes after its end");
  }
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. In the doc
// strings the "--" line ends the signature, which Python splits off as the function's text
// signature. The row of nulls ends the table.
PyMethodDef PatchMethods[] = {
    {"make_patch", AsFunction(MakePatch), FastCall,
     "make_patch(original, changed, kind='bps')\n--\n\n"
     "The patch that turns `original` into `changed`, as `zembrik --patch` writes it: BPS\n"
     "(kind=\"bps\": the source, target and patch CRC32s; moved data copied from the original)\n"
     "or IPS (kind=\"ips\"; PatchError for a change at 16 MiB or beyond). Releases the GIL."},
    {"apply_patch", AsFunction(ApplyPatch), FastCall,
     "apply_patch(patch, data)\n--\n\n"
     "`data` with the BPS or IPS `patch` applied, as `zembrik --apply` saves it. A BPS patch\n"
     "is checked against data's size and CRC32 (WrongSourceError) and the result against its\n"
     "target CRC32; a cut, damaged or unknown patch raises PatchError. Releases the GIL."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zembrik::python
