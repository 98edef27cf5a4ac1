/*
 * Supplies the byte inputs that the tests feed to the codec, either made from a seed or read from
 * disk. Generate draws its choices from one Rng, so the order and number of draws fix the bytes,
 * and adding or moving a draw changes the output of existing seeds. The other route goes through
 * ReadWhole, which turns an unreadable file into an empty vector, so ExecutableBytes and
 * CorpusFiles show absence as empty data instead of an error. CorpusTiles joins what CorpusFiles
 * has already sorted.
 */
#include "tests/data_gen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef ZEMBRIK_CORPUS_DIR
#define ZEMBRIK_CORPUS_DIR "../shared/corpus/tiles"
#endif

namespace zembrik::testdata {

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "text";
    case Kind::Random:
      return "random";
    case Kind::Zeros:
      return "zeros";
    case Kind::Pattern:
      return "pattern";
    case Kind::FewValues:
      return "few_values";
    case Kind::Runs:
      return "runs";
    case Kind::Tiles:
      return "tiles";
  }
  return "?";
}

namespace {

// Each word starts with a lower-case letter, which the capitalising step in Generate relies on.
// Changing the number or order of the words changes the text of existing seeds.
const char* const Words[] = {
    "the",    "of",       "and",     "a",           "to",     "in",    "is",    "you",   "that",   "it",       "he",
    "was",    "for",      "on",      "are",         "as",     "with",  "his",   "they",  "at",     "be",       "this",
    "have",   "from",     "or",      "one",         "had",    "by",    "word",  "but",   "not",    "what",     "all",
    "were",   "we",       "when",    "your",        "can",    "said",  "there", "use",   "an",     "each",     "which",
    "she",    "do",       "how",     "their",       "if",     "will",  "up",    "other", "about",  "out",      "many",
    "then",   "them",     "these",   "so",          "some",   "her",   "would", "make",  "like",   "him",      "into",
    "time",   "has",      "look",    "two",         "more",   "write", "go",    "see",   "number", "no",       "way",
    "could",  "people",   "my",      "than",        "first",  "water", "been",  "call",  "who",    "treasure", "island",
    "buster", "graphics", "archive", "compression", "window", "tiles"};

}  // namespace

std::vector<std::uint8_t> Generate(Kind kind, std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<std::uint8_t> out;
  out.reserve(size + 64);
  switch (kind) {
    case Kind::Text: {
      std::size_t sentence = 0;
      while (out.size() < size) {
        std::string word = Words[rng.Below(std::size(Words))];
        if (sentence == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        out.insert(out.end(), word.begin(), word.end());
        // The limit is drawn anew after each word, so a sentence ends after 7 words at the
        // earliest and 16 at the latest, when the count passes even the largest limit of 15.
        if (++sentence > 6 + rng.Below(10)) {
          out.push_back('.');
          out.push_back(rng.Below(4) == 0 ? '\n' : ' ');
          sentence = 0;
        } else {
          out.push_back(rng.Below(12) == 0 ? ',' : ' ');
          if (out.back() == ',') out.push_back(' ');
        }
      }
      break;
    }
    case Kind::Random:
      while (out.size() < size) out.push_back(static_cast<std::uint8_t>(rng.Next()));
      break;
    case Kind::Zeros:
      out.assign(size, 0);
      break;
    case Kind::Pattern: {
      const std::size_t period = 2 + rng.Below(11);
      std::vector<std::uint8_t> unit(period);
      for (auto& b : unit) b = static_cast<std::uint8_t>(rng.Next());
      while (out.size() < size) out.push_back(unit[out.size() % period]);
      break;
    }
    case Kind::FewValues: {
      const std::uint8_t values[] = {0x00, 0x20, 0x41, 0xFF};
      // Takes the first 2, 3 or 4 of the values, so 0x00 and 0x20 are candidates whatever the
      // seed.
      const unsigned distinct = 2 + rng.Below(3);
      while (out.size() < size) out.push_back(values[rng.Below(distinct)]);
      break;
    }
    case Kind::Runs: {
      const std::uint8_t values[] = {0x00, 0x20, 0x11, 0x12};
      while (out.size() < size) {
        const std::uint8_t v = values[rng.Below(4)];
        // About one run in four draws a length of 1 to 200, the others 1 to 12. Neighbours may
        // draw the same value and merge into a longer run.
        const std::size_t run = 1 + rng.Below(rng.Below(4) == 0 ? 200 : 12);
        out.insert(out.end(), run, v);
      }
      break;
    }
    case Kind::Tiles: {
      // 32-byte tiles of 8 rows; each row taken from a few earlier ones or
      // made from three colours, so tiles repeat in part, as in real sheets.
      std::vector<std::uint32_t> rows;
      while (out.size() < size) {
        std::uint32_t row;
        if (!rows.empty() && rng.Below(3) != 0) {
          // Reaches back at most 64 rows. The minimum keeps the index in range while fewer exist:
          // with 3 rows the draw is 0 to 2 and the index 2 down to 0.
          row = rows[rows.size() - 1 - rng.Below(std::min<std::uint32_t>(64, static_cast<std::uint32_t>(rows.size())))];
        } else {
          // A braced list is evaluated left to right, which fixes the order of the two draws.
          const unsigned colours[] = {0, rng.Below(16), rng.Below(16)};
          row = 0;
          for (int x = 0; x < 8; ++x) row = (row << 4) | colours[rng.Below(3)];
        }
        rows.push_back(row);
        // High byte first by shifting, so the bytes do not depend on the host's byte order.
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(row >> (8 * b)));
      }
      break;
    }
  }
  // The loops may stop past the requested size, a run by up to 199 bytes, and the excess is cut
  // here.
  out.resize(size);
  return out;
}

bool CorpusRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::uint64_t TestSeed() {
  // Base 0 accepts decimal, hex with 0x and octal with a leading 0; text that holds no number
  // gives seed 0.
  if (const char* text = std::getenv("ZEMBRIK_SEED")) return std::strtoull(text, nullptr, 0);
  return 20261220;
}

namespace {

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::uint8_t> ExecutableBytes(std::size_t size) {
#ifdef _WIN32
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string candidates[] = {self};
#else
  const std::string candidates[] = {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/gdb",
                                    "/usr/bin/bash",  "/bin/bash",      "/proc/self/exe"};
#endif
  std::vector<std::uint8_t> best;
  for (const std::string& name : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) continue;
    std::vector<std::uint8_t> bytes = ReadWhole(name);
    // The first candidate that is long enough wins. Otherwise the longest one read is returned, so
    // a caller can get fewer bytes than it asked for.
    if (bytes.size() >= size) {
      bytes.resize(size);
      return bytes;
    }
    if (bytes.size() > best.size()) best = std::move(bytes);
  }
  return best;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> CorpusFiles() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ZEMBRIK_CORPUS_DIR, ec)) {
    if (entry.path().extension() != ".4bpp") continue;
    files.emplace_back(entry.path().filename().string(), ReadWhole(entry.path()));
  }
  // Directory iteration has no specified order; sorting by name makes the joined corpus the same
  // on each machine.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> CorpusTiles() {
  std::vector<std::uint8_t> all;
  for (const auto& file : CorpusFiles()) all.insert(all.end(), file.second.begin(), file.second.end());
  return all;
}

}  // namespace zembrik::testdata
