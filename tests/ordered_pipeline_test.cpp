// cli/ordered_pipeline.h: pieces made by any number of threads in any
// order reach the one user in order, each made once, through a ring smaller
// than the run; a stop sends the makers home.
#include "cli/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zembrik {
namespace {

struct Piece {
  std::uint64_t Number = 0;
  int MadeBy = -1;  // the maker's number, -1 for the user
};

TEST(OrderedPipeline, EveryPieceReachesTheUserInOrderMadeOnce) {
  for (const int makers : {0, 1, 3, 6}) {
    SCOPED_TRACE(makers);
    constexpr std::uint64_t Count = 3000;
    OrderedPipeline<Piece, 8, 4> pieces(Count);
    std::vector<std::atomic<int>> made(Count);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(makers));
    for (int m = 0; m < makers; ++m) {
      threads.emplace_back([&, m] {
        while (const std::optional<std::uint64_t> k = pieces.Claim()) {
          // Now and then a maker stands still, so that pieces come out of
          // order.
          if ((*k * 7 + static_cast<std::uint64_t>(m)) % 23 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          pieces.At(*k) = Piece{*k, m};
          ++made[*k];
          pieces.Publish(*k);
        }
      });
    }
    std::uint64_t byMakers = 0;
    for (std::uint64_t k = 0; k < Count; ++k) {
      if (pieces.Take(k)) {
        ++byMakers;
      } else {
        pieces.At(k) = Piece{k, -1};
        ++made[k];
      }
      // The user is slow now and then too, so that the ring fills.
      if (k % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      ASSERT_EQ(pieces.At(k).Number, k);
      pieces.Release(k);
    }
    pieces.Stop();
    for (std::thread& t : threads) t.join();
    for (std::uint64_t k = 0; k < Count; ++k) ASSERT_EQ(made[k].load(), 1) << "piece " << k;
    if (makers == 0) {
      EXPECT_EQ(byMakers, 0u);
    }
  }
}

TEST(OrderedPipeline, AStopSendsWaitingMakersHome) {
  OrderedPipeline<Piece, 4, 2> pieces(1000);
  std::atomic<int> claims{0};
  std::thread maker([&] {
    while (const std::optional<std::uint64_t> k = pieces.Claim()) {
      ++claims;
      pieces.Publish(*k);
    }
  });
  (void)pieces.Take(0);  // made by the maker or, had it not claimed it yet, to be made here
  pieces.Release(0);
  // The maker fills the ring and waits; the stop must end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pieces.Stop();
  maker.join();
  EXPECT_LE(claims.load(), 5);
}

}  // namespace
}  // namespace zembrik
