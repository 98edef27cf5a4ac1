// The smallest block for a piece, in three steps.
//
// 1. Matches. The block is held as one text, WindowSize bytes of fill and
//    then the piece, as the greedy encoder holds it: at input position t the
//    window from the write position on is text[t .. t + 1024) and a copy
//    from window offset j (cell (W + j) mod 1024) reproduces the common
//    prefix of the text from t + j and from t + 1024, whatever tokens came
//    before, since the window holds the same bytes under every parse. The
//    candidates at position p = t + 1024 are thus the text positions p - d
//    for d = 1 .. 1024. A binary tree of suffixes per two-byte hash
//    (the match finder of LZMA's "bt" kind) gives, for every position, each
//    length from 2 on that some candidate reaches with the nearest
//    candidate that reaches it:
//    - the tree is ordered by the suffixes' first MaxMatch bytes and is a
//      heap by position (every node newer than its children), because each
//      new position becomes the root and splits the old tree. So the first
//      node on the search path that shares L bytes with the new suffix is
//      the newest such node, which is the nearest candidate for length L;
//    - a node older than the window ends the path, as all below it are
//      older still;
//    - a node that shares all MaxMatch bytes is replaced by the new one
//      (nearer, the same for every later search), which bounds the work on
//      runs and repeats.
//    Of the fill positions 0 .. 960, whose first MaxMatch bytes are all fill,
//    only 960 is inserted: it is the nearest of them and leaves the window
//    before any other would matter.
// 2. Costs. A block costs its size word, one byte per literal, two per copy
//    and one flags byte per eight tokens begun. Cost[t][k] is the least cost
//    of the bytes from t on when k tokens of the current group are already
//    written (k = 0: the next token opens a group and its flags byte). A copy
//    of any length from 2 to the longest at t costs the same, so its best
//    continuation is a range minimum over Cost[t + 2 .. t + longest], taken
//    from a sparse table of the minimums over 1, 2, 4, ... 32 positions that
//    is filled as t goes down. The eight k are one row of eight lanes.
// 3. Tokens. From t = 0, k = 0 the tokens are chosen by the fixed rule: the
//    longest copy whose continuation keeps the cost, else the literal.
#include "codec/optimal_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/text_compare.h"
#include "codec/token_writer.h"

namespace zembrik {
namespace {

// Copies reach MaxMatch bytes at most; comparisons stop there.
constexpr unsigned CompareLimit = MaxMatch;
// Comparisons read 8-byte words up to CompareLimit bytes past a position,
// so the text is readable that far past its last position, and 7 more.
constexpr std::size_t TextSlack = CompareLimit + 8;
constexpr std::size_t TextBytes = WindowSize + BlockSize + TextSlack;
// The newest fill position whose first CompareLimit bytes are all fill.
constexpr std::size_t FillRepresentative = WindowSize - CompareLimit;
static_assert(FillRepresentative + CompareLimit == WindowSize, "its bytes end at the piece");

// Tree roots per hash of a position's first two bytes.
constexpr unsigned HeadBits = 12;

// Each position lists the lengths from 2 up that a candidate reaches, with
// the distance of the nearest candidate that reaches it; a length is listed
// only when it is longer than the one before, so at most MaxMatch - 1 each.
struct Reach {
  std::uint8_t Len;
  std::uint16_t Distance;  // 1 .. WindowSize
};
constexpr std::size_t MaxReachesPerPosition = MaxMatch - 1;

// Costs of the eight group phases, one 16-byte vector (GCC's and Clang's
// vector extension: one instruction per operation on x86-64's SSE2, and on
// any other processor what the compiler makes of it). The largest cost is
// that of an all-literal block, so costs and their sums fit signed 16-bit
// lanes, whose minimum SSE2 has.
using Cost = std::int16_t;
typedef Cost CostRow __attribute__((vector_size(16)));
static_assert(sizeof(CostRow) == 8 * sizeof(Cost));
static_assert(MaxEncodedBlockSize + 3 < 0x7FFF, "costs and their sums fit 16 bits");
// A copy at t continues at t + 2 .. t + Longest[t]: at most MaxMatch - 1
// positions are in the window of continuations at once.
constexpr std::size_t WindowRows = MaxMatch;

// One row of the window of continuations with the lane-wise minimum of
// itself and the rows below it on its stack.
struct StackedRow {
  CostRow Row;
  CostRow Min;
  std::uint16_t At;  // its input position
};

struct Workspace {
  std::uint8_t Text[TextBytes];
  std::uint16_t Head[std::size_t{1} << HeadBits];  // newest position + 1 per hash; 0 for none
  std::uint16_t Smaller[TextBytes];                // child whose suffix is smaller, + 1
  std::uint16_t Larger[TextBytes];                 // child whose suffix is larger, + 1
  std::uint32_t ReachStart[BlockSize + 1];         // Reaches of input position t: [ReachStart[t], ReachStart[t + 1])
  Reach Reaches[BlockSize * MaxReachesPerPosition];
  std::uint8_t Longest[BlockSize];  // longest copy at t, 0 when below 2
  CostRow Costs[BlockSize + 1];     // Cost[t] of every input position
  StackedRow Pushed[WindowRows];    // the window's left stack: positions pushed, the top the lowest
  StackedRow Popping[WindowRows];   // the right stack: the top the highest, popped first
};

Workspace& ThreadWorkspace() {
  thread_local const std::unique_ptr<Workspace> work = std::make_unique<Workspace>();
  return *work;
}

// The common prefix of a and b from `from` on, at most CompareLimit bytes.
inline unsigned SharedBytes(const std::uint8_t* a, const std::uint8_t* b, unsigned from) {
  return from + internal::CommonPrefix(a + from, b + from, CompareLimit - from);
}

inline unsigned PairHash(const std::uint8_t* p) {
  const unsigned pair = (unsigned{p[0]} << 8) | p[1];
  return (pair * 2654435761u) >> (32 - HeadBits) & ((1u << HeadBits) - 1);
}

// Inserts text position p into its tree and, when `reaches` is not null,
// lists there the lengths from 2 up that the candidates p - 1024 .. p - 1
// reach, each with its nearest candidate's distance. Returns how many it
// listed.
std::size_t InsertPosition(Workspace& w, std::size_t p, Reach* reaches) {
  const std::uint8_t* const text = w.Text;
  std::uint16_t& head = w.Head[PairHash(text + p)];
  std::size_t cur = head;
  head = static_cast<std::uint16_t>(p + 1);
  std::uint16_t* smallerSlot = &w.Smaller[p];  // where the next node smaller than p goes
  std::uint16_t* largerSlot = &w.Larger[p];
  unsigned smallerShared = 0;  // bytes p shares with the bound below, and with the bound above
  unsigned largerShared = 0;
  unsigned best = 1;
  std::size_t listed = 0;
  const std::size_t oldest = p > WindowSize ? p - WindowSize : 0;
  while (cur != 0) {
    const std::size_t q = cur - 1;
    if (q < oldest) break;
    const unsigned shared = SharedBytes(text + q, text + p, std::min(smallerShared, largerShared));
    if (shared > best) {
      best = shared;
      if (reaches) reaches[listed++] = Reach{static_cast<std::uint8_t>(shared), static_cast<std::uint16_t>(p - q)};
    }
    if (shared == CompareLimit) {
      // q is p as far as any copy can tell: p takes its place.
      *smallerSlot = w.Smaller[q];
      *largerSlot = w.Larger[q];
      return listed;
    }
    if (text[q + shared] < text[p + shared]) {
      *smallerSlot = static_cast<std::uint16_t>(cur);
      smallerSlot = &w.Larger[q];
      cur = w.Larger[q];
      smallerShared = shared;
    } else {
      *largerSlot = static_cast<std::uint16_t>(cur);
      largerSlot = &w.Smaller[q];
      cur = w.Smaller[q];
      largerShared = shared;
    }
  }
  *smallerSlot = 0;
  *largerSlot = 0;
  return listed;
}

// Step 1: Longest and the reach lists of every input position of a piece of
// n bytes.
void FindReaches(Workspace& w, std::size_t n) {
  std::memset(w.Head, 0, sizeof w.Head);
  for (std::size_t p = FillRepresentative; p < WindowSize; ++p) InsertPosition(w, p, nullptr);
  std::size_t listed = 0;
  for (std::size_t t = 0; t < n; ++t) {
    w.ReachStart[t] = static_cast<std::uint32_t>(listed);
    Reach* const reaches = w.Reaches + listed;
    const std::size_t count = InsertPosition(w, WindowSize + t, reaches);
    // Copies end with the piece: lengths past its end are cut to it, the
    // first candidate to pass it standing for the cut length.
    const std::size_t left = n - t;
    std::size_t kept = 0;
    while (kept < count && reaches[kept].Len <= left) ++kept;
    if (kept < count && (kept == 0 || reaches[kept - 1].Len < left)) {
      reaches[kept].Len = static_cast<std::uint8_t>(left);
      ++kept;
    }
    const unsigned longest = kept > 0 ? reaches[kept - 1].Len : 0;
    w.Longest[t] = static_cast<std::uint8_t>(longest >= 2 ? longest : 0);
    listed += kept;
  }
  w.ReachStart[n] = static_cast<std::uint32_t>(listed);
}

// The distance of the nearest candidate at input position t that reaches
// `len` bytes.
std::size_t NearestDistance(const Workspace& w, std::size_t t, unsigned len) {
  for (std::size_t i = w.ReachStart[t]; i < w.ReachStart[t + 1]; ++i) {
    if (w.Reaches[i].Len >= len) return w.Reaches[i].Distance;
  }
  return 0;  // not reached: Longest says no such copy exists
}

// Lane k: the cost of one token at phase k, its bytes and the flags byte
// it opens at phase 0.
constexpr CostRow LiteralCost = {2, 1, 1, 1, 1, 1, 1, 1};
constexpr CostRow CopyCost = {3, 2, 2, 2, 2, 2, 2, 2};

// Lane k of the result: lane k + 1 (mod 8) of `next` plus lane k of `cost`;
// the token at phase k leaves the group at phase k + 1.
inline CostRow AfterToken(CostRow next, CostRow cost) {
  return __builtin_shufflevector(next, next, 1, 2, 3, 4, 5, 6, 7, 0) + cost;
}

inline CostRow LaneMin(CostRow a, CostRow b) { return a < b ? a : b; }

inline CostRow CostAt(const Workspace& w, std::size_t t) { return w.Costs[t]; }

// Step 2: Cost of every position, from the end of the piece down.
//
// The continuations of a copy at t are t + 2 .. b(t), b(t) = t + Longest[t]
// (t + 1 when there is no copy). The longest copy at t is at most one longer
// than at t + 1, so b(t) <= b(t + 1): as t goes down, the window gains t + 2
// on the left and loses rows on the right only. It is kept as a queue of two
// stacks, each row with the minimum of the rows below it on its stack: rows
// are pushed on the left stack; the right one is popped, and refilled from
// the left one, reversed, when it runs empty. Every row is pushed, moved and
// popped once, and the window's minimum is that of the two tops.
void FindCosts(Workspace& w, std::size_t n) {
  constexpr CostRow None = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
  std::size_t pushed = 0;
  std::size_t popping = 0;
  w.Costs[n] = CostRow{0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t t = n; t-- > 0;) {
    CostRow cost = AfterToken(w.Costs[t + 1], LiteralCost);
    const unsigned longest = w.Longest[t];
    if (t + 2 <= n) {
      const CostRow below = pushed > 0 ? w.Pushed[pushed - 1].Min : None;
      w.Pushed[pushed++] =
          StackedRow{w.Costs[t + 2], LaneMin(below, w.Costs[t + 2]), static_cast<std::uint16_t>(t + 2)};
    }
    const std::size_t last = t + (longest >= 2 ? longest : 1);  // b(t)
    for (;;) {
      if (popping == 0) {
        // Refilled from the left stack's top (its lowest position) down, so
        // that its highest position comes out on top.
        CostRow below = None;
        while (pushed > 0) {
          const StackedRow& row = w.Pushed[--pushed];
          below = LaneMin(below, row.Row);
          w.Popping[popping++] = StackedRow{row.Row, below, row.At};
        }
      }
      if (popping == 0 || w.Popping[popping - 1].At <= last) break;
      --popping;
    }
    if (longest >= 2) {
      const CostRow left = pushed > 0 ? w.Pushed[pushed - 1].Min : None;
      const CostRow right = popping > 0 ? w.Popping[popping - 1].Min : None;
      cost = LaneMin(cost, AfterToken(LaneMin(left, right), CopyCost));
    }
    w.Costs[t] = cost;
  }
}

}  // namespace

std::size_t EncodeBlockOptimal(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(piece.size(), BlockSize);
  if (n == 0) return WriteEmptyBlock(out);
  Workspace& w = ThreadWorkspace();
  std::memset(w.Text, WindowFill, WindowSize);
  std::memcpy(w.Text + WindowSize, piece.data(), n);
  std::memset(w.Text + WindowSize + n, 0, TextBytes - WindowSize - n);
  FindReaches(w, n);
  FindCosts(w, n);

  // Step 3: the tokens, by the fixed rule.
  TokenWriter writer = StartTokens(out);
  for (std::size_t t = 0; t < n;) {
    const unsigned k = writer.Bit;  // the token's phase
    const int target = CostAt(w, t)[k];
    const unsigned nextPhase = (k + 1) & 7;
    unsigned len = 1;
    for (unsigned l = w.Longest[t]; l >= 2; --l) {
      if (CostAt(w, t + l)[nextPhase] + CopyCost[k] == target) {
        len = l;
        break;
      }
    }
    if (len == 1) {
      PutLiteral(writer, piece[t]);
    } else {
      const std::size_t distance = NearestDistance(w, t, len);
      PutCopy(writer, len, (WindowStart + t + WindowSize - distance) & WindowMask);
    }
    t += len;
    EndToken(writer, t < n);
  }
  return FinishTokens(writer);
}

std::vector<std::uint8_t> EncodeBlockOptimal(std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> block(MaxEncodedBlockSize);
  block.resize(EncodeBlockOptimal(piece, block));
  return block;
}

}  // namespace zembrik
