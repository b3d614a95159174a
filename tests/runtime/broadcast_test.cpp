/*
 * Exercises a broadcast channel in which each subscribed receiver reads the sent values at its own
 * pace. It covers order, loss when a receiver falls more than the capacity behind, closing once
 * the last sender is gone, waking of blocked receivers and release of values already read. The
 * final test runs three reader threads against one sender.
 */
#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "records/events.h"

namespace tidewell::runtime {
namespace {

using namespace std::chrono_literals;

// Stops at the first status that is not Value and drops it, so a Lagged result would be swallowed
// here. A test that expects lag has to read it before draining.
std::vector<int> drain_values(BroadcastReceiver<int>& receiver) {
  std::vector<int> values;
  for (auto r = receiver.try_recv(); r.status == RecvStatus::Value; r = receiver.try_recv()) values.push_back(*r.value);
  return values;
}

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  auto [sender, first] = make_broadcast<int>(8);
  auto second = sender.subscribe();
  EXPECT_EQ(sender.receiver_count(), 2u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sender.send(i), 2u);
  EXPECT_EQ(drain_values(first), (std::vector<int>{0, 1, 2, 3, 4}));
  // Reading one value puts second at a different position from first, which shows that the
  // positions are independent. send returns the number of receivers.
  EXPECT_EQ(second.try_recv().value, 0);
  EXPECT_EQ(sender.send(5), 2u);
  EXPECT_EQ(drain_values(second), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(drain_values(first), (std::vector<int>{5}));
  EXPECT_EQ(first.try_recv().status, RecvStatus::Empty);

  // A receiver made later sees only what is sent after it.
  auto late = first.resubscribe();
  sender.send(6);
  EXPECT_EQ(drain_values(late), (std::vector<int>{6}));
}

TEST(Broadcast, SendingWithoutReceiversDropsTheValue) {
  auto [sender, receiver] = make_broadcast<int>(4);
  receiver.reset();
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_EQ(sender.send(1), 0u);
  auto fresh = sender.subscribe();
  sender.send(2);
  EXPECT_EQ(drain_values(fresh), (std::vector<int>{2}));
}

// With 1025 values sent into 1024 places, slow loses only value 0. The lag is reported once,
// without a value, and reading then goes on from 1. fast reads after each send and so does not
// lag.
TEST(Broadcast, LaggedReceiverLosesTheOldestAndIsToldHowMany) {
  constexpr int kCapacity = 1024;
  auto [sender, slow] = make_broadcast<int>(kCapacity);
  auto fast = sender.subscribe();
  std::vector<int> fast_seen;
  for (int i = 0; i < kCapacity + 1; ++i) {
    sender.send(i);
    fast_seen.push_back(*fast.try_recv().value);
  }
  std::vector<int> all(kCapacity + 1);
  for (int i = 0; i <= kCapacity; ++i) all[i] = i;
  EXPECT_EQ(fast_seen, all);

  auto lag = slow.try_recv();
  EXPECT_EQ(lag.status, RecvStatus::Lagged);
  EXPECT_EQ(lag.lagged, 1u);
  EXPECT_FALSE(lag.value);
  EXPECT_EQ(drain_values(slow), std::vector<int>(all.begin() + 1, all.end()));

  // Far behind: the count is everything that was overwritten.
  for (int i = 0; i < 3 * kCapacity; ++i) sender.send(i);
  // Of 3072 values the last 1024 remain, so 2048 are reported lost and the next value read is
  // 2048.
  lag = slow.recv();
  EXPECT_EQ(lag.status, RecvStatus::Lagged);
  EXPECT_EQ(lag.lagged, 2u * kCapacity);
  EXPECT_EQ(slow.recv().value, 2 * kCapacity);
}

TEST(Broadcast, ClosesWhenTheLastSenderGoes) {
  auto [sender, receiver] = make_broadcast<int>(4);
  auto copy = sender;
  sender.send(1);
  sender.reset();
  EXPECT_EQ(receiver.try_recv().value, 1);
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);  // the copy still sends
  copy.send(2);
  copy.reset();
  // What was sent before the close is still delivered, then the close.
  EXPECT_EQ(receiver.recv().value, 2);
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Closed);
}

TEST(Broadcast, BlockedReceiverWakesForValueCloseAndStop) {
  {
    auto [sender, receiver] = make_broadcast<int>(4);
    // Moving the sender into the thread leaves no other sender behind, so its reset closes the
    // channel and wakes the second recv.
    std::thread later([s = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      s.send(9);
      std::this_thread::sleep_for(20ms);
      s.reset();
    });
    EXPECT_EQ(receiver.recv().value, 9);
    EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
    later.join();
  }
  {
    auto [sender, receiver] = make_broadcast<int>(4);
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    });
    EXPECT_EQ(receiver.recv(stop.get_token()).status, RecvStatus::Stopped);
    stopper.join();
    sender.send(3);  // the receiver is still subscribed
    // The stop is still requested, yet a value that is already waiting is delivered ahead of it.
    EXPECT_EQ(receiver.recv(stop.get_token()).value, 3);
  }
}

TEST(Broadcast, ValuesAreReleasedOnceEveryReceiverHasThem) {
  auto [sender, first] = make_broadcast<std::shared_ptr<int>>(16);
  auto second = sender.subscribe();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  // The move leaves the channel with the only strong references, so watch shows when it lets go.
  // Results of try_recv are discarded at once and keep nothing alive.
  sender.send(std::move(value));
  first.try_recv();
  EXPECT_FALSE(watch.expired()) << "the second receiver has not read it yet";
  second.try_recv();
  EXPECT_TRUE(watch.expired());

  // A receiver that leaves gives up its claim on what it did not read.
  auto other = std::make_shared<int>(2);
  watch = other;
  sender.send(std::move(other));
  first.try_recv();
  second.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, CarriesMailEventsToConcurrentReceivers) {
  auto [sender, unused] = make_broadcast<MailEvent>(1024);
  unused.reset();
  constexpr int kEvents = 500;
  std::vector<std::thread> readers;
  std::vector<std::vector<std::uint64_t>> seen(3);
  std::vector<BroadcastReceiver<MailEvent>> receivers;
  // All receivers subscribe before the first send, and the vector is complete before threads refer
  // to its elements. The 500 events fit the capacity of 1024, so even a late reader cannot lag,
  // which would end its loop early.
  for (int i = 0; i < 3; ++i) receivers.push_back(sender.subscribe());
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      for (;;) {
        auto r = receivers[i].recv();
        if (r.status != RecvStatus::Value) break;
        seen[i].push_back(std::get<SyncedEvent>(*r.value).new_count);
      }
    });
  }
  for (int i = 0; i < kEvents; ++i) sender.send(SyncedEvent{"acc_gmail_1", static_cast<std::uint64_t>(i)});
  // Closing the channel ends the reader loops after they have taken what remains; without it the
  // joins below would wait forever.
  sender.reset();
  for (auto& t : readers) t.join();
  std::vector<std::uint64_t> expected(kEvents);
  for (int i = 0; i < kEvents; ++i) expected[i] = i;
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace tidewell::runtime
