// The project's manifest in TOML, read and written with toml++ (Debian's
// libtomlplusplus-dev, header-only). Exceptions are off in toml++ so that
// every build (also one without exceptions) reads a bad manifest the same.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

#include "rom/project.h"
#include "text/hex_text.h"

namespace zembrik::project {

bool IsAbsoluteManifestPath(std::string_view path) {
  return !path.empty() && (path.front() == '/' || path.front() == '\\' || (path.size() >= 2 && path[1] == ':'));
}

namespace {

// The largest value of the manifest's sizes and offsets: an image of at
// most 4 GiB (references are 32-bit).
constexpr std::int64_t MaxOffset = std::int64_t{1} << 32;
constexpr std::int64_t MaxPerRow = static_cast<std::int64_t>(tiles::MaxTiles);
constexpr std::int64_t MaxSpriteSide = 4;
constexpr std::size_t Sha256Digits = 64;

// `text` in double quotes (built by appending: GCC 12 warns wrongly of
// overlapping copies in "..." + std::string(...) chains).
std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out.append(text);
  out += '"';
  return out;
}

std::size_t LineOf(const toml::node& node) { return node.source().begin.line; }

// A reader of one table: each key it takes, the first unknown key reported.
struct Reader {
  ManifestError* Error;
  bool Failed = false;

  bool Fail(std::size_t line, std::string what) {
    if (!Failed && Error != nullptr) *Error = {line, std::move(what)};
    Failed = true;
    return false;
  }

  // Every key of `table` must be one of `known`.
  bool OnlyKnown(const toml::table& table, std::initializer_list<std::string_view> known, std::string_view where) {
    for (auto&& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        std::string list;
        for (const std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        return Fail(key.source().begin.line != 0 ? key.source().begin.line : LineOf(node),
                    "unknown key " + Quoted(key.str()) + " in " + std::string(where) + "; the keys there are " + list +
                        " (remove or correct it)");
      }
    }
    return true;
  }

  std::optional<std::int64_t> Integer(const toml::table& table, std::string_view key, std::size_t line,
                                      std::int64_t least, std::int64_t most, bool required = true) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      if (required) Fail(line, "the key " + Quoted(key) + " is missing; add it");
      return std::nullopt;
    }
    const std::optional<std::int64_t> value = node->value_exact<std::int64_t>();
    if (!value || *value < least || *value > most) {
      Fail(LineOf(*node), Quoted(key) + " must be a whole number from " + std::to_string(least) + " to " +
                              std::to_string(most) + "; correct it");
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::string> String(const toml::table& table, std::string_view key, std::size_t line,
                                    bool required = true) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      if (required) Fail(line, "the key " + Quoted(key) + " is missing; add it");
      return std::nullopt;
    }
    std::optional<std::string> value = node->value_exact<std::string>();
    if (!value) {
      Fail(LineOf(*node), Quoted(key) + " must be a string in quotes; correct it");
      return std::nullopt;
    }
    return value;
  }

  // A path relative to the project's folder, or with `absoluteAllowed`
  // an absolute one too (a file on another drive than the folder).
  std::optional<std::string> Path(const toml::table& table, std::string_view key, std::size_t line,
                                  bool absoluteAllowed = false) {
    std::optional<std::string> path = String(table, key, line);
    if (!path) return std::nullopt;
    const bool absolute = !absoluteAllowed && IsAbsoluteManifestPath(*path);
    if (path->empty() || absolute || path->find('\0') != std::string::npos) {
      Fail(LineOf(*table.get(key)), Quoted(key) + " must be a file's path relative to the project's folder, not " +
                                        Quoted(*path) + "; correct it");
      return std::nullopt;
    }
    return path;
  }
};

bool ReadLayout(Reader& reader, const toml::table& run, std::size_t line, tiles::Layout& layout) {
  if (const auto width = reader.Integer(run, "width", line, 1, MaxPerRow, false)) {
    layout.PerRow = static_cast<std::uint32_t>(*width);
  }
  if (reader.Failed) return false;
  if (const toml::node* sprite = run.get("sprite")) {
    const std::optional<std::string> text = sprite->value_exact<std::string>();
    const std::size_t x = text ? text->find('x') : std::string::npos;
    const auto side = [](std::string_view digits) -> std::uint32_t {
      return digits.size() == 1 && digits[0] >= '1' && digits[0] <= '0' + MaxSpriteSide
                 ? static_cast<std::uint32_t>(digits[0] - '0')
                 : 0;
    };
    const std::uint32_t w = x == std::string::npos ? 0 : side(std::string_view(*text).substr(0, x));
    const std::uint32_t h = x == std::string::npos ? 0 : side(std::string_view(*text).substr(x + 1));
    if (w == 0 || h == 0) {
      return reader.Fail(LineOf(*sprite),
                         "\"sprite\" must be \"WxH\", a sprite's width and height in tiles, each "
                         "1 to 4 (as \"2x4\"); correct it");
    }
    layout.SpriteWidth = w;
    layout.SpriteHeight = h;
  }
  std::string why;
  if (!tiles::CheckLayout(layout, &why)) {
    return reader.Fail(line, "the run's \"width\" and \"sprite\" do not go together: " + why);
  }
  return true;
}

bool ReadPalette(Reader& reader, const toml::table& run, PaletteSource& palette) {
  const toml::node* node = run.get("palette");
  if (node == nullptr) return true;
  const std::string expected =
      "\"palette\" must be \"greys\", a file's path (\"palette.bin\") or { file = \"IMAGE\", offset = 0x1234 }";
  if (const std::optional<std::string> text = node->value_exact<std::string>()) {
    if (*text == "greys") return true;
    return static_cast<bool>(reader.Path(run, "palette", LineOf(*node), true)) && ((palette.File = *text), true);
  }
  const toml::table* table = node->as_table();
  if (table == nullptr) return reader.Fail(LineOf(*node), expected + "; correct it");
  if (!reader.OnlyKnown(*table, {"file", "offset"}, "the run's palette")) return false;
  const std::optional<std::string> file = reader.Path(*table, "file", LineOf(*node), true);
  if (!file) return false;
  palette.File = *file;
  if (table->contains("offset")) {
    const auto offset = reader.Integer(*table, "offset", LineOf(*node), 0, MaxOffset);
    if (!offset) return false;
    palette.Offset = static_cast<std::uint64_t>(*offset);
  }
  return true;
}

std::optional<std::vector<std::uint64_t>> Offsets(Reader& reader, const toml::node& node, std::string_view what) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    reader.Fail(LineOf(node), std::string(what) + " must be a list of offsets, as [0x1234, 0x5678]; correct it");
    return std::nullopt;
  }
  std::vector<std::uint64_t> out;
  for (const toml::node& item : *array) {
    const std::optional<std::int64_t> value = item.value_exact<std::int64_t>();
    if (!value || *value < 0 || *value >= MaxOffset || *value % 2 != 0) {
      reader.Fail(LineOf(item), std::string(what) + " must hold even offsets below 2^32; correct it");
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint64_t>(*value));
  }
  return out;
}

std::optional<RunEntry> ReadRun(Reader& reader, const toml::table& run, std::uint64_t imageSize) {
  const std::size_t line = LineOf(run);
  RunEntry entry;
  entry.Line = line;
  if (!reader.OnlyKnown(run, {"offset", "pieces", "references", "picture", "palette", "width", "sprite", "resize"},
                        "a [[run]]")) {
    return std::nullopt;
  }
  const auto offset = reader.Integer(run, "offset", line, 0, MaxOffset);
  if (!offset) return std::nullopt;
  entry.Offset = static_cast<std::uint64_t>(*offset);
  if (entry.Offset >= imageSize) {
    reader.Fail(LineOf(*run.get("offset")), "the run's offset " + HexNumber(entry.Offset) +
                                                " lies outside the original image (" + std::to_string(imageSize) +
                                                " bytes); correct it or remove the run");
    return std::nullopt;
  }
  const toml::node* pieces = run.get("pieces");
  if (pieces == nullptr) {
    reader.Fail(line, "the key \"pieces\" is missing; add it (each block's decoded size, as [2048, 1024])");
    return std::nullopt;
  }
  const toml::array* list = pieces->as_array();
  if (list == nullptr || list->empty()) {
    reader.Fail(LineOf(*pieces), "\"pieces\" must list each block's decoded size, as [2048, 1024]; correct it");
    return std::nullopt;
  }
  for (const toml::node& item : *list) {
    const std::optional<std::int64_t> size = item.value_exact<std::int64_t>();
    if (!size || *size < 1 || *size > 2048) {
      reader.Fail(LineOf(item), "\"pieces\" must hold decoded sizes of 1 to 2048 bytes; correct it");
      return std::nullopt;
    }
    entry.Pieces.push_back(static_cast<std::size_t>(*size));
  }
  entry.References.assign(entry.Pieces.size(), {});
  if (const toml::node* refs = run.get("references")) {
    const toml::array* all = refs->as_array();
    if (all == nullptr || all->size() != entry.Pieces.size()) {
      reader.Fail(LineOf(*refs), "\"references\" must hold one list of offsets a block (" +
                                     std::to_string(entry.Pieces.size()) + " lists); correct it");
      return std::nullopt;
    }
    for (std::size_t k = 0; k < all->size(); ++k) {
      const auto offsets = Offsets(reader, *all->get(k), "each list of \"references\"");
      if (!offsets) return std::nullopt;
      entry.References[k] = *offsets;
    }
  }
  const auto picture = reader.Path(run, "picture", line);
  if (!picture) return std::nullopt;
  entry.Picture = *picture;
  if (!ReadPalette(reader, run, entry.Palette) || !ReadLayout(reader, run, line, entry.Layout)) return std::nullopt;
  if (const toml::node* resize = run.get("resize")) {
    const std::optional<bool> value = resize->value_exact<bool>();
    if (!value) {
      reader.Fail(LineOf(*resize), "\"resize\" must be true or false; correct it");
      return std::nullopt;
    }
    entry.Resize = *value;
  }
  return entry;
}

// The line of the first control character but a tab and line ends (no
// TOML allows one), or 0 when there is none.
std::size_t LineOfControlCharacter(std::string_view text) {
  std::size_t line = 1;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return line;
    line += c == '\n';
  }
  return 0;
}

// toml++ 3.3.0 (Debian 12's) asks whether a character beyond ASCII is
// whitespace wherever it skips whitespace, and for U+00A1 to U+0499,
// U+2C5E to U+3057 (but U+3000) and U+FB26 to U+FEFE reaches undefined
// behaviour there. Such characters are refused before toml++ reads the text
// (a string holds them as \u escapes, as WriteManifest writes them): the
// line of the first, or 0 when there is none.
std::size_t LineOfUnsafeCharacter(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    line += b == '\n';
    std::uint32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size()) {
      code = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < text.size()) {
      code = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    }
    if ((code >= 0xA1 && code <= 0x499) || (code >= 0x2C5E && code <= 0x3057 && code != 0x3000) ||
        (code >= 0xFB26 && code <= 0xFEFE)) {
      return line;
    }
  }
  return 0;
}

// What Notepad and other editors save a manifest as, where it is no UTF-8:
// UTF-16 (with its byte-order mark, or plain ASCII text in one of its two
// byte orders), or a single-byte code page such as Windows-1252 (Notepad's
// "ANSI"), found as bytes no UTF-8 sequence allows. Nothing for UTF-8
// (with or without its mark), which the parse then takes.
std::optional<ManifestError> EncodingProblem(std::string_view text) {
  const std::string save = "; save it as UTF-8 (in Notepad: File, Save as, Encoding UTF-8)";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // UTF-16 without a mark: its first few characters ASCII, every other byte 0.
  const auto ascii16 = [&](std::size_t zero) {
    const std::size_t units = std::min<std::size_t>(text.size() / 2, 8);
    if (units < 2) return false;
    for (std::size_t k = 0; k < units; ++k) {
      const unsigned char c = byte(2 * k + 1 - zero);
      if (byte(2 * k + zero) != 0 || c == 0 || c >= 0x80) return false;
    }
    return true;
  };
  if (text.starts_with("\xFF\xFE") || ascii16(1)) return ManifestError{0, "it is saved as UTF-16 LE" + save};
  if (text.starts_with("\xFE\xFF") || ascii16(0)) return ManifestError{0, "it is saved as UTF-16 BE" + save};
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      line += b == '\n';
      ++i;
      continue;
    }
    // The length of the sequence `b` leads, and the range of its second
    // byte (which rules out overlong forms, surrogates and codes past
    // U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      low = b == 0xE0 ? 0xA0 : 0x80;
      high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      low = b == 0xF0 ? 0x90 : 0x80;
      high = b == 0xF4 ? 0x8F : 0xBF;
    }
    bool valid = length != 0 && i + length <= text.size() && byte(i + 1) >= low && byte(i + 1) <= high;
    for (std::size_t k = 2; valid && k < length; ++k) valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
    if (!valid) {
      return ManifestError{line,
                           "it is saved as Windows-1252 (Notepad's \"ANSI\") or another code page, not as "
                           "UTF-8 (this line holds a byte that UTF-8 does not allow there)" +
                               save};
    }
    i += length;
  }
  return std::nullopt;
}

toml::value<std::int64_t> HexValue(std::uint64_t value) {
  toml::value<std::int64_t> v(static_cast<std::int64_t>(value));
  v.flags(toml::value_flags::format_as_hexadecimal);
  return v;
}

}  // namespace

std::optional<Manifest> ParseManifest(std::string_view text, ManifestError* error) {
  Reader reader{error};
  if (const std::optional<ManifestError> problem = EncodingProblem(text)) {
    reader.Fail(problem->Line, problem->What);
    return std::nullopt;
  }
  if (const std::size_t line = LineOfControlCharacter(text); line != 0) {
    reader.Fail(line, "it is no TOML: it holds a control character (not a tab or a line end); correct the line");
    return std::nullopt;
  }
  if (const std::size_t line = LineOfUnsafeCharacter(text); line != 0) {
    reader.Fail(line,
                "it holds a character between U+00A1 and U+0499, U+2C5E and U+3057 or U+FB26 and U+FEFE, which "
                "this TOML reader cannot take as it is; write it as a \\u escape (\\u00E9 for \u00E9) inside a "
                "\"...\" string, or remove it from a comment");
    return std::nullopt;
  }
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    reader.Fail(e.source().begin.line, "it is no TOML: " + std::string(e.description()) + " (column " +
                                           std::to_string(e.source().begin.column) + "); correct the line");
    return std::nullopt;
  }
  const toml::table& root = parsed.table();
  const auto format = root.get("format");
  if (format == nullptr) {
    reader.Fail(1, "the key \"format\" is missing: a manifest begins with format = 1; add it");
    return std::nullopt;
  }
  if (format->value_exact<std::int64_t>() != ManifestFormat) {
    reader.Fail(LineOf(*format),
                "the manifest is of another format (format = 1 is the one this version reads); "
                "extract the project again with this version");
    return std::nullopt;
  }
  if (!reader.OnlyKnown(root, {"format", "original", "run"}, "the manifest's top level")) return std::nullopt;
  Manifest manifest;
  const toml::table* original = root.get_as<toml::table>("original");
  if (original == nullptr) {
    reader.Fail(root.contains("original") ? LineOf(*root.get("original")) : 1,
                "the manifest needs an [original] table (path, size, crc32, sha256); add it");
    return std::nullopt;
  }
  const std::size_t line = LineOf(*original);
  if (!reader.OnlyKnown(*original, {"path", "size", "crc32", "sha256", "free", "padding"}, "[original]")) {
    return std::nullopt;
  }
  const auto path = reader.Path(*original, "path", line, true);
  if (!path) return std::nullopt;
  const auto size = reader.Integer(*original, "size", line, 1, MaxOffset);
  if (!size) return std::nullopt;
  const auto crc = reader.Integer(*original, "crc32", line, 0, 0xFFFFFFFF);
  if (!crc) return std::nullopt;
  const auto sha = reader.String(*original, "sha256", line);
  if (!sha) return std::nullopt;
  if (sha->size() != Sha256Digits || sha->find_first_not_of("0123456789abcdef") != std::string::npos) {
    reader.Fail(LineOf(*original->get("sha256")), "\"sha256\" must be 64 lower-case hexadecimal digits; correct it");
    return std::nullopt;
  }
  manifest.Original = {*path, static_cast<std::uint64_t>(*size), static_cast<std::uint32_t>(*crc), *sha, {}, 0xFF};
  if (original->contains("padding")) {
    const auto padding = reader.Integer(*original, "padding", line, 0, 0xFF);
    if (!padding) return std::nullopt;
    manifest.Original.Padding = static_cast<std::uint8_t>(*padding);
  }
  if (const toml::node* free = original->get("free")) {
    const std::string form =
        "\"free\" must list spans [from, to] of free space, each inside the image (0 <= from < "
        "to <= size) and after the one before, as [[0x3F0000, 0x400000]]; correct it";
    const toml::array* spans = free->as_array();
    if (spans == nullptr) {
      reader.Fail(LineOf(*free), form);
      return std::nullopt;
    }
    std::uint64_t after = 0;
    for (const toml::node& item : *spans) {
      const toml::array* span = item.as_array();
      const std::optional<std::int64_t> from =
          span && span->size() == 2 ? span->get(0)->value_exact<std::int64_t>() : std::nullopt;
      const std::optional<std::int64_t> to =
          span && span->size() == 2 ? span->get(1)->value_exact<std::int64_t>() : std::nullopt;
      if (!from || !to || *from < static_cast<std::int64_t>(after) || *from >= *to || *to > *size) {
        reader.Fail(LineOf(item), form);
        return std::nullopt;
      }
      manifest.Original.Free.emplace_back(static_cast<std::uint64_t>(*from), static_cast<std::uint64_t>(*to));
      after = static_cast<std::uint64_t>(*to);
    }
  }
  if (const toml::node* runs = root.get("run")) {
    const toml::array* array = runs->as_array();
    if (array == nullptr || (!array->empty() && !array->is_array_of_tables())) {
      reader.Fail(LineOf(*runs), "\"run\" must be a list of [[run]] tables; correct it");
      return std::nullopt;
    }
    for (const toml::node& node : *array) {
      std::optional<RunEntry> entry = ReadRun(reader, *node.as_table(), manifest.Original.Size);
      if (!entry) return std::nullopt;
      manifest.Runs.push_back(std::move(*entry));
    }
  }
  std::vector<const RunEntry*> order;
  for (const RunEntry& run : manifest.Runs) order.push_back(&run);
  std::stable_sort(order.begin(), order.end(),
                   [](const RunEntry* a, const RunEntry* b) { return a->Offset < b->Offset; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->Offset == order[i - 1]->Offset) {
      reader.Fail(order[i]->Line, "a second run at offset " + HexNumber(order[i]->Offset) + " (the first at line " +
                                      std::to_string(order[i - 1]->Line) + "); remove one of them");
      return std::nullopt;
    }
  }
  std::sort(manifest.Runs.begin(), manifest.Runs.end(),
            [](const RunEntry& a, const RunEntry& b) { return a.Offset < b.Offset; });
  return manifest;
}

std::string WriteManifest(const Manifest& manifest) {
  toml::table root;
  root.insert("format", ManifestFormat);
  toml::table original;
  original.insert("path", manifest.Original.Path);
  original.insert("size", static_cast<std::int64_t>(manifest.Original.Size));
  original.insert("crc32", HexValue(manifest.Original.Crc32));
  original.insert("sha256", manifest.Original.Sha256);
  toml::array free;
  for (const auto& [from, to] : manifest.Original.Free) {
    toml::array span;
    span.push_back(HexValue(from));
    span.push_back(HexValue(to));
    free.push_back(std::move(span));
  }
  original.insert("free", std::move(free));
  original.insert("padding", HexValue(manifest.Original.Padding));
  root.insert("original", std::move(original));
  toml::array runs;
  for (const RunEntry& run : manifest.Runs) {
    toml::table entry;
    entry.insert("offset", HexValue(run.Offset));
    toml::array pieces;
    for (const std::size_t size : run.Pieces) pieces.push_back(static_cast<std::int64_t>(size));
    entry.insert("pieces", std::move(pieces));
    toml::array references;
    for (const auto& block : run.References) {
      toml::array list;
      for (const std::uint64_t r : block) list.push_back(HexValue(r));
      references.push_back(std::move(list));
    }
    entry.insert("references", std::move(references));
    entry.insert("picture", run.Picture);
    if (run.Palette.File.empty()) {
      entry.insert("palette", "greys");
    } else if (!run.Palette.Offset) {
      entry.insert("palette", run.Palette.File);
    } else {
      toml::table palette;
      palette.insert("file", run.Palette.File);
      palette.insert("offset", HexValue(*run.Palette.Offset));
      palette.is_inline(true);
      entry.insert("palette", std::move(palette));
    }
    entry.insert("width", static_cast<std::int64_t>(run.Layout.PerRow));
    if (run.Layout.SpriteWidth != 0) {
      entry.insert("sprite", std::to_string(run.Layout.SpriteWidth) + "x" + std::to_string(run.Layout.SpriteHeight));
    }
    if (run.Resize) entry.insert("resize", true);
    runs.push_back(std::move(entry));
  }
  if (!runs.empty()) root.insert("run", std::move(runs));
  std::ostringstream out;
  out << "# A zembrik project (docs/project.md). Edit the pictures in any editor, then:\n"
         "#   zembrik --build DIR OUT\n";
  // A file on another drive than the folder (Windows) is named by its
  // absolute path, which ties the project to the machine.
  bool absolutePalette = false;
  for (const RunEntry& run : manifest.Runs) absolutePalette |= IsAbsoluteManifestPath(run.Palette.File);
  for (const auto& [absolute, what] : {std::pair(IsAbsoluteManifestPath(manifest.Original.Path), "The original image"),
                                       std::pair(absolutePalette, "A palette file")}) {
    if (absolute) {
      out << "# " << what
          << " lies on another drive than this folder and is named by its absolute path:\n"
             "# the project names this machine's drive, and builds where that drive holds it.\n";
    }
  }
  // Every string as a one-line "..." string with escapes, characters beyond
  // ASCII as \u escapes (see LineOfUnsafeCharacter). toml++'s '...' and
  // multi-line forms do not always read back as written: it puts a string
  // holding ''' into a '''...''' string, and one that starts with a line
  // end loses it (TOML drops a line end right after the opening quotes).
  constexpr auto flags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_unicode_strings &
                         ~toml::format_flags::allow_literal_strings & ~toml::format_flags::allow_multi_line_strings;
  out << toml::toml_formatter(root, flags) << "\n";
  return out.str();
}

}  // namespace zembrik::project
