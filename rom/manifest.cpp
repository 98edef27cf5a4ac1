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

// A reader of the manifest's tables: each key it takes, the first fault
// reported with its line in the whole text (toml++ counts the lines of the
// piece it read, which starts after Base lines).
struct Reader {
  ManifestError* Error;
  bool Failed = false;
  std::size_t Base = 0;

  std::size_t Line(const toml::node& node) const { return Base + node.source().begin.line; }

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
        return Fail(key.source().begin.line != 0 ? Base + key.source().begin.line : Line(node),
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
      Fail(Line(*node), Quoted(key) + " must be a whole number from " + std::to_string(least) + " to " +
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
      Fail(Line(*node), Quoted(key) + " must be a string in quotes; correct it");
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
      Fail(Line(*table.get(key)), Quoted(key) + " must be a file's path relative to the project's folder, not " +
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
      return reader.Fail(reader.Line(*sprite),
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
    return static_cast<bool>(reader.Path(run, "palette", reader.Line(*node), true)) && ((palette.File = *text), true);
  }
  const toml::table* table = node->as_table();
  if (table == nullptr) return reader.Fail(reader.Line(*node), expected + "; correct it");
  if (!reader.OnlyKnown(*table, {"file", "offset"}, "the run's palette")) return false;
  const std::optional<std::string> file = reader.Path(*table, "file", reader.Line(*node), true);
  if (!file) return false;
  palette.File = *file;
  if (table->contains("offset")) {
    const auto offset = reader.Integer(*table, "offset", reader.Line(*node), 0, MaxOffset);
    if (!offset) return false;
    palette.Offset = static_cast<std::uint64_t>(*offset);
  }
  return true;
}

std::optional<std::vector<std::uint64_t>> Offsets(Reader& reader, const toml::node& node, std::string_view what) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    reader.Fail(reader.Line(node), std::string(what) + " must be a list of offsets, as [0x1234, 0x5678]; correct it");
    return std::nullopt;
  }
  std::vector<std::uint64_t> out;
  for (const toml::node& item : *array) {
    const std::optional<std::int64_t> value = item.value_exact<std::int64_t>();
    if (!value || *value < 0 || *value >= MaxOffset || *value % 2 != 0) {
      reader.Fail(reader.Line(item), std::string(what) + " must hold even offsets below 2^32; correct it");
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint64_t>(*value));
  }
  return out;
}

std::optional<RunEntry> ReadRun(Reader& reader, const toml::table& run, std::uint64_t imageSize) {
  const std::size_t line = reader.Line(run);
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
    reader.Fail(reader.Line(*run.get("offset")), "the run's offset " + HexNumber(entry.Offset) +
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
    reader.Fail(reader.Line(*pieces), "\"pieces\" must list each block's decoded size, as [2048, 1024]; correct it");
    return std::nullopt;
  }
  for (const toml::node& item : *list) {
    const std::optional<std::int64_t> size = item.value_exact<std::int64_t>();
    if (!size || *size < 1 || *size > 2048) {
      reader.Fail(reader.Line(item), "\"pieces\" must hold decoded sizes of 1 to 2048 bytes; correct it");
      return std::nullopt;
    }
    entry.Pieces.push_back(static_cast<std::size_t>(*size));
  }
  entry.References.assign(entry.Pieces.size(), {});
  if (const toml::node* refs = run.get("references")) {
    const toml::array* all = refs->as_array();
    if (all == nullptr || all->size() != entry.Pieces.size()) {
      reader.Fail(reader.Line(*refs), "\"references\" must hold one list of offsets a block (" +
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
      reader.Fail(reader.Line(*resize), "\"resize\" must be true or false; correct it");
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

// Where the manifest's text is cut so that toml++ reads one piece of it at
// a time: before the line of a [[run]] header (a line whose first
// characters but blanks are [[run]], outside every string and every list),
// once the piece before it holds at least `pieceBytes` bytes. Each piece
// but the first starts with a [[run]] table, and reads as a TOML document
// of its own that adds the same tables, unless a header of another table
// ([original], say) follows the first [[run]]: then the text is one piece.
// Also the values (keys, lists and list items) of the table that holds the
// most, and its first line.
struct TextPiece {
  std::size_t Begin = 0;  // its first byte
  std::size_t Lines = 0;  // the lines before it
};
struct TextCuts {
  std::vector<TextPiece> Pieces;
  std::size_t MostValues = 0;
  std::size_t MostValuesLine = 1;
  std::size_t OtherAfterRuns = 0;  // the line of a header of another table after a [[run]] (0: none)
};

// The table header at text[0] (a '[' at the start of a line): its name
// without blanks (a quoted key as '?'), whether it is a [[...]] header, and
// its length (to its last ']', or to the line's end).
struct Header {
  std::string Name;
  bool Array = false;
  std::size_t Length = 0;
};
Header HeaderAt(std::string_view text) {
  Header h;
  h.Array = text.size() > 1 && text[1] == '[';
  std::size_t i = h.Array ? 2 : 1;
  for (; i < text.size() && text[i] != '\n' && text[i] != ']'; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      h.Name += '?';
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        if (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
      }
      if (i >= text.size() || text[i] == '\n') break;
      continue;
    }
    if (c != ' ' && c != '\t') h.Name += c;
  }
  const bool closed = i < text.size() && text[i] == ']' && (!h.Array || (i + 1 < text.size() && text[i + 1] == ']'));
  h.Length = closed ? i + (h.Array ? 2 : 1) : std::max<std::size_t>(i, 1);
  if (!closed) h.Name += '?';
  return h;
}

TextCuts CutAtRuns(std::string_view text, std::size_t pieceBytes) {
  TextCuts cuts;
  cuts.Pieces.push_back({0, 0});
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Code;
  std::size_t depth = 0;      // lists and inline tables open
  std::size_t line = 0;       // the lines before text[i]
  std::size_t lineBegin = 0;  // where the line of text[i] begins
  bool lineStart = true;      // only blanks before text[i] on its line, in code
  bool seenRun = false;       // a [[run]] header before text[i]
  std::size_t values = 0;
  std::size_t tableLine = 1;
  const auto endTable = [&](std::size_t nextLine) {
    if (values > cuts.MostValues) {
      cuts.MostValues = values;
      cuts.MostValuesLine = tableLine;
    }
    values = 0;
    tableLine = nextLine;
  };
  const auto closing = [&](std::size_t i, char quote) {
    return i + 2 < text.size() && text[i] == quote && text[i + 1] == quote && text[i + 2] == quote;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineBegin = i + 1;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      lineStart = in == In::Code;
      continue;
    }
    switch (in) {
      case In::Comment:
        continue;
      case In::Basic:
      case In::MultiBasic:
        if (c == '\\') {
          if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (in == In::Basic ? c == '"' : closing(i, '"')) {
          if (in == In::MultiBasic) {
            i += 2;
            // Up to two more quotes are the string's own.
            for (int extra = 0; extra < 2 && i + 1 < text.size() && text[i + 1] == '"'; ++extra) ++i;
          }
          in = In::Code;
        }
        continue;
      case In::Literal:
      case In::MultiLiteral:
        if (in == In::Literal ? c == '\'' : closing(i, '\'')) {
          if (in == In::MultiLiteral) {
            i += 2;
            for (int extra = 0; extra < 2 && i + 1 < text.size() && text[i + 1] == '\''; ++extra) ++i;
          }
          in = In::Code;
        }
        continue;
      case In::Code:
        break;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (lineStart && depth == 0 && c == '[') {
      const Header header = HeaderAt(text.substr(i));
      const bool run = header.Array && header.Name == "run";
      endTable(line + 1);
      if (run) {
        if (seenRun && lineBegin - cuts.Pieces.back().Begin >= pieceBytes) cuts.Pieces.push_back({lineBegin, line});
        seenRun = true;
      } else if (seenRun && header.Name.rfind("run.", 0) != 0 && cuts.OtherAfterRuns == 0) {
        cuts.OtherAfterRuns = line + 1;
      }
      ++values;
      i += header.Length - 1;
      lineStart = false;
      continue;
    }
    lineStart = false;
    if (c == '#') {
      in = In::Comment;
    } else if (c == '"') {
      in = closing(i, '"') ? In::MultiBasic : In::Basic;
      if (in == In::MultiBasic) i += 2;
    } else if (c == '\'') {
      in = closing(i, '\'') ? In::MultiLiteral : In::Literal;
      if (in == In::MultiLiteral) i += 2;
    } else if (c == '[' || c == '{') {
      ++depth;
      ++values;
    } else if (c == ']' || c == '}') {
      depth -= depth > 0;
    } else if (c == '=' || c == ',') {
      ++values;
    }
  }
  endTable(0);
  if (cuts.OtherAfterRuns != 0) cuts.Pieces.resize(1);
  return cuts;
}

// The piece's text, parsed; nothing, with the fault read, when it is no
// TOML. The fault is the one toml++ finds reading on from the piece to the
// text's end (it stops there, having held no more than the piece): at the
// piece's end it may look further ahead than the piece and word the fault
// otherwise.
std::optional<toml::table> ParsePiece(std::string_view text, const TextCuts& cuts, std::size_t k, Reader& reader) {
  const std::size_t begin = cuts.Pieces[k].Begin;
  const std::size_t end = k + 1 < cuts.Pieces.size() ? cuts.Pieces[k + 1].Begin : text.size();
  toml::parse_result parsed = toml::parse(text.substr(begin, end - begin));
  if (parsed) return std::move(parsed).table();
  if (end < text.size()) {
    toml::parse_result on = toml::parse(text.substr(begin));
    if (!on) parsed = std::move(on);
  }
  const toml::parse_error& e = parsed.error();
  reader.Fail(cuts.Pieces[k].Lines + e.source().begin.line, "it is no TOML: " + std::string(e.description()) +
                                                                " (column " + std::to_string(e.source().begin.column) +
                                                                "); correct the line");
  return std::nullopt;
}

// format = 1 at the top.
bool ReadFormat(Reader& reader, const toml::table& root) {
  const auto format = root.get("format");
  if (format == nullptr) {
    return reader.Fail(1, "the key \"format\" is missing: a manifest begins with format = 1; add it");
  }
  if (format->value_exact<std::int64_t>() != ManifestFormat) {
    return reader.Fail(reader.Line(*format),
                       "the manifest is of another format (format = 1 is the one this version reads); "
                       "extract the project again with this version");
  }
  return reader.OnlyKnown(root, {"format", "original", "run"}, "the manifest's top level");
}

// [original]'s "free": spans in order, inside the image, each with its
// line.
bool ReadFree(Reader& reader, const toml::node& free, std::int64_t size, OriginalImage& original) {
  const std::string form =
      "\"free\" must list spans [from, to] of free space, each inside the image (0 <= from < "
      "to <= size) and after the one before, as [[0x3F0000, 0x400000]]; correct it";
  const toml::array* spans = free.as_array();
  if (spans == nullptr) return reader.Fail(reader.Line(free), form);
  std::uint64_t after = 0;
  for (const toml::node& item : *spans) {
    const toml::array* span = item.as_array();
    const std::optional<std::int64_t> from =
        span && span->size() == 2 ? span->get(0)->value_exact<std::int64_t>() : std::nullopt;
    const std::optional<std::int64_t> to =
        span && span->size() == 2 ? span->get(1)->value_exact<std::int64_t>() : std::nullopt;
    if (!from || !to || *from < static_cast<std::int64_t>(after) || *from >= *to || *to > size) {
      return reader.Fail(reader.Line(item), form);
    }
    original.Free.emplace_back(static_cast<std::uint64_t>(*from), static_cast<std::uint64_t>(*to));
    original.FreeLines.push_back(reader.Line(item));
    after = static_cast<std::uint64_t>(*to);
  }
  return true;
}

// The [original] table.
bool ReadOriginal(Reader& reader, const toml::table& root, OriginalImage& out) {
  const toml::table* original = root.get_as<toml::table>("original");
  if (original == nullptr) {
    return reader.Fail(root.contains("original") ? reader.Line(*root.get("original")) : 1,
                       "the manifest needs an [original] table (path, size, crc32, sha256); add it");
  }
  const std::size_t line = reader.Line(*original);
  if (!reader.OnlyKnown(*original, {"path", "size", "crc32", "sha256", "free", "padding"}, "[original]")) {
    return false;
  }
  const auto path = reader.Path(*original, "path", line, true);
  if (!path) return false;
  const auto size = reader.Integer(*original, "size", line, 1, MaxOffset);
  if (!size) return false;
  const auto crc = reader.Integer(*original, "crc32", line, 0, 0xFFFFFFFF);
  if (!crc) return false;
  const auto sha = reader.String(*original, "sha256", line);
  if (!sha) return false;
  if (sha->size() != Sha256Digits || sha->find_first_not_of("0123456789abcdef") != std::string::npos) {
    return reader.Fail(reader.Line(*original->get("sha256")),
                       "\"sha256\" must be 64 lower-case hexadecimal digits; correct it");
  }
  out = {*path, static_cast<std::uint64_t>(*size), static_cast<std::uint32_t>(*crc), *sha, {}, {}, 0xFF};
  if (original->contains("padding")) {
    const auto padding = reader.Integer(*original, "padding", line, 0, 0xFF);
    if (!padding) return false;
    out.Padding = static_cast<std::uint8_t>(*padding);
  }
  if (const toml::node* free = original->get("free")) return ReadFree(reader, *free, *size, out);
  return true;
}

// The [[run]] tables of a piece, appended to `runs`.
bool ReadRuns(Reader& reader, const toml::table& root, std::uint64_t imageSize, std::vector<RunEntry>& runs) {
  const toml::node* node = root.get("run");
  if (node == nullptr) return true;
  const toml::array* array = node->as_array();
  if (array == nullptr || (!array->empty() && !array->is_array_of_tables())) {
    return reader.Fail(reader.Line(*node), "\"run\" must be a list of [[run]] tables; correct it");
  }
  for (const toml::node& table : *array) {
    std::optional<RunEntry> entry = ReadRun(reader, *table.as_table(), imageSize);
    if (!entry) return false;
    runs.push_back(std::move(*entry));
  }
  return true;
}

// No two runs at one offset; then the runs in order of offset.
bool OrderRuns(Reader& reader, std::vector<RunEntry>& runs) {
  std::vector<const RunEntry*> order;
  order.reserve(runs.size());
  for (const RunEntry& run : runs) order.push_back(&run);
  std::stable_sort(order.begin(), order.end(),
                   [](const RunEntry* a, const RunEntry* b) { return a->Offset < b->Offset; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->Offset == order[i - 1]->Offset) {
      return reader.Fail(order[i]->Line, "a second run at offset " + HexNumber(order[i]->Offset) +
                                             " (the first at line " + std::to_string(order[i - 1]->Line) +
                                             "); remove one of them");
    }
  }
  std::sort(runs.begin(), runs.end(), [](const RunEntry& a, const RunEntry& b) { return a.Offset < b.Offset; });
  return true;
}

// Whether a piece after the first adds nothing but [[run]] tables.
bool OnlyRuns(const toml::table& root) {
  const toml::node* runs = root.get("run");
  return root.size() == 1 && runs != nullptr && runs->is_array_of_tables();
}

// The manifest read from `cuts`' pieces in turn, each parsed, read and
// dropped before the next is parsed. Whole (one piece) when a piece after
// the first holds more than [[run]] tables: the tables of another piece
// are then not the piece's alone. A fault is the one reading the text
// whole would find first: the TOML of every piece before any other fault.
std::optional<Manifest> ReadPieces(std::string_view text, const TextCuts& cuts, ManifestError* error) {
  Reader reader{error};
  Manifest manifest;
  bool read = true;  // no fault but TOML's yet
  ManifestError first;
  Reader reading{&first};
  for (std::size_t k = 0; k < cuts.Pieces.size(); ++k) {
    std::optional<toml::table> root = ParsePiece(text, cuts, k, reader);
    if (!root) return std::nullopt;
    if (k > 0 && !OnlyRuns(*root)) {
      TextCuts whole;
      whole.Pieces.push_back({0, 0});
      return ReadPieces(text, whole, error);
    }
    if (!read) continue;  // the rest is only checked for its TOML
    reading.Base = cuts.Pieces[k].Lines;
    read = (k > 0 || (ReadFormat(reading, *root) && ReadOriginal(reading, *root, manifest.Original))) &&
           ReadRuns(reading, *root, manifest.Original.Size, manifest.Runs);
  }
  if (read) read = OrderRuns(reading, manifest.Runs);
  if (!read) {
    if (error != nullptr) *error = first;
    return std::nullopt;
  }
  return manifest;
}

}  // namespace

std::optional<Manifest> ParseManifest(std::string_view text, ManifestError* error, std::size_t pieceBytes) {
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
  const TextCuts cuts = CutAtRuns(text, pieceBytes);
  if (cuts.OtherAfterRuns != 0 && text.size() > MaxWholeManifestBytes) {
    reader.Fail(cuts.OtherAfterRuns,
                "this table follows [[run]] tables, and a manifest of more than " +
                    std::to_string(MaxWholeManifestBytes >> 20) +
                    " MiB is read only with its [[run]] tables last (as an extraction writes it); move it before "
                    "the first [[run]]");
    return std::nullopt;
  }
  if (cuts.MostValues > MaxManifestTableValues) {
    reader.Fail(cuts.MostValuesLine,
                "the table from this line on holds about " + std::to_string(cuts.MostValues) +
                    " keys and list items, more than a manifest of any image needs and more than this reader takes "
                    "in one table (" +
                    std::to_string(MaxManifestTableValues) + "); remove what it does not need");
    return std::nullopt;
  }
  return ReadPieces(text, cuts, error);
}

std::optional<Manifest> ParseManifest(std::string_view text, ManifestError* error) {
  return ParseManifest(text, error, ManifestPieceBytes);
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
