/*
 * Runs the two ends of a channel against each other, mostly across real threads. Sender copies
 * share one queue, and the receiver sees the end only when the last copy is gone and the queue has
 * been drained. An end is dropped early by moving it into a local in its own small scope, because
 * a structured binding otherwise lives until the test returns. The outcomes Value, Empty, Timeout
 * and Disconnected are told apart through try_recv and recv_for, while recv only says item or end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/support/channel.h"

namespace tavrin_core::support {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversEverythingFromManyProducersBeforeReportingClosed) {
  constexpr int producers = 8, per_producer = 5000;
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // The closure owns its copy of the sender, which goes when the thread ends; that is what
    // finally lets the recv loop finish.
    threads.emplace_back([p, sender = tx] {
      for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies remain

  // next[p] is the number expected next from producer p. Producers may interleave freely, so order
  // is checked per producer, and the total must come to 8 * 5000 = 40000.
  std::vector<int> next(producers, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    auto [p, i] = *item;
    ASSERT_EQ(i, next[p]) << "items of one producer arrive in order";
    ++next[p];
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
  EXPECT_FALSE(rx.recv()) << "stays closed";
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, ItemsSentBeforeTheLastSenderLeavesAreStillDelivered) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  tx.send(2);
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(rx.recv_for(10ms).value, 2);
  // With the queue drained and no sender left, the wait reports the disconnect rather than a
  // time-out.
  EXPECT_EQ(rx.recv_for(10ms).status, RecvStatus::Disconnected);
}

TEST(Channel, SenderLearnsThatTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send(1));
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
  // A copy made after the receiver has gone is just as closed as its source.
  auto copy = tx;
  EXPECT_FALSE(copy.send(3));
}

TEST(Channel, TimeoutsAndEmpty) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).status, RecvStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::thread late([sender = tx] {
    std::this_thread::sleep_for(20ms);
    sender.send(7);
  });
  // Five seconds is only an upper bound; the item is sent after about 20 ms and must end the wait.
  auto got = rx.recv_for(5s);
  EXPECT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(got.value, 7);
  late.join();
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = channel<int>();
  std::thread closer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto drop = std::move(sender);
  });
  // No item is ever sent, so only the sender's departure can wake this call.
  EXPECT_FALSE(rx.recv());
  closer.join();
}

TEST(Channel, NotifyRunsAfterEachSend) {
  auto [tx, rx] = channel<int>();
  std::atomic<int> notified{0};
  rx.set_notify([&] { ++notified; });
  tx.send(1);
  tx.send(2);
  // Read without any waiting: the callback must have run by the time send returns.
  EXPECT_EQ(notified.load(), 2);
  EXPECT_EQ(rx.try_recv().value, 1);
}

TEST(Channel, MoveOnlyValues) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  tx.send(std::make_unique<int>(5));
  auto got = rx.recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 5);
}

}  // namespace
}  // namespace tavrin_core::support
