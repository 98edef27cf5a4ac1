// Pieces made by several threads in any order and used by one thread in
// order: piece k (from 0) lives in slot k % SlotCount from when it is
// claimed until the user hands it back.
//
// The slot states, and who moves a slot from one to the next:
//
//   state     the slot holds                   next state: by whom (call)
//   free      nothing the pipeline needs       claimed: a maker (Claim); or taken at
//             (what a piece used before left)  once: the user, when no maker claimed
//                                              the piece it needs, makes it (Take)
//   claimed   piece k, made by its claimer     ready: that maker (Publish)
//   ready     piece k, made                    taken: the user (Take)
//   taken     piece k, the user's              free: the user (Release)
//
// Only the claimer writes a claimed slot and only the user touches a ready
// or taken one; the mutex orders each hand-over. Pieces are claimed in
// order, and a slot is claimed again only once the user has released the
// piece before it there, so at most SlotCount pieces are under way. A maker
// that finds every slot in use sleeps until WakeEvery slots are free (one
// wake-up per WakeEvery freed slots, not one per slot), and a maker wakes
// the user only when it waits for the very piece published: no thread
// spins, naps or makes a piece twice. Stop ends the claims, for a user that
// needs no more pieces; makers asleep go home.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zembrik {

template <class Slot, std::size_t SlotCount, std::size_t WakeEvery = SlotCount / 2>
class OrderedPipeline {
  static_assert(WakeEvery >= 1 && WakeEvery <= SlotCount);

 public:
  // Pieces 0 to `count` - 1.
  explicit OrderedPipeline(std::uint64_t count) : Count(count) {}

  // A maker's next piece, claimed: its number; waits while every slot is in
  // use. Nothing once every piece is claimed or the user stopped.
  std::optional<std::uint64_t> Claim() {
    std::unique_lock<std::mutex> hold(Lock);
    while (!Stopped && Claimed < Count && Claimed - Released >= SlotCount) {
      const std::uint64_t wake = Wakes;
      ++MakersWaiting;
      SlotsFreed.wait(hold, [&] { return Stopped || Wakes != wake; });
      --MakersWaiting;
    }
    if (Stopped || Claimed >= Count) return std::nullopt;
    return Claimed++;
  }

  // The slot of piece k, for its claimer while claimed and for the user
  // once it is ready.
  Slot& At(std::uint64_t k) { return Slots[k % SlotCount]; }

  // Marks piece k, claimed by the caller, ready; wakes the user if it waits
  // for it.
  void Publish(std::uint64_t k) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Ready[k % SlotCount] = true;
      wake = UserWaitsFor == k;
    }
    if (wake) PieceReady.notify_one();
  }

  // The user's piece k (the one after the last released): true when it is
  // ready in At(k); false when no maker had claimed it, and then the user
  // has, and makes it into At(k) itself.
  bool Take(std::uint64_t k) {
    std::unique_lock<std::mutex> hold(Lock);
    if (Claimed == k) {
      ++Claimed;
      return false;
    }
    UserWaitsFor = k;
    PieceReady.wait(hold, [&] { return Ready[k % SlotCount]; });
    UserWaitsFor = NoPiece;
    return true;
  }

  // Hands piece k's slot back (the user, in order); wakes the waiting
  // makers once WakeEvery slots are free.
  void Release(std::uint64_t k) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Ready[k % SlotCount] = false;
      Released = k + 1;
      if (MakersWaiting > 0 && SlotCount - (Claimed - Released) >= WakeEvery) {
        ++Wakes;
        wake = true;
      }
    }
    if (wake) SlotsFreed.notify_all();
  }

  // Ends the claims: makers get nothing more. The slots stay as they are
  // (a maker may still finish one it claimed).
  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Stopped = true;
    }
    SlotsFreed.notify_all();
  }

 private:
  static constexpr std::uint64_t NoPiece = ~std::uint64_t{0};
  const std::uint64_t Count;
  std::array<Slot, SlotCount> Slots{};
  std::mutex Lock;
  std::condition_variable SlotsFreed;  // makers wait on it
  std::condition_variable PieceReady;  // the user waits on it
  // Under Lock:
  std::array<bool, SlotCount> Ready{};  // the slot's piece is published and not yet released
  std::uint64_t Claimed = 0;            // pieces claimed (by makers or the user)
  std::uint64_t Released = 0;           // pieces whose slots are free again
  std::uint64_t Wakes = 0;              // wake-ups of the makers so far
  std::uint64_t UserWaitsFor = NoPiece;
  unsigned MakersWaiting = 0;
  bool Stopped = false;
};

}  // namespace zembrik
