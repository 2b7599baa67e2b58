// The pipelined loop's pieces: the bounded queue keeps order and its bound, close() drains,
// abort() and the give-up test free every waiting thread; InOrder hands results on in the order
// the items were taken whatever order the workers finish in; the buffer pool hands buffers out
// again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pipeline.h"

namespace {

using nkvideo::BoundedQueue;
using nkvideo::BufferPool;
using nkvideo::InOrder;

TEST(BoundedQueue, KeepsOrderAndNeverHoldsMoreThanItsCapacity) {
  BoundedQueue<int> q(3);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(q.push(i));
      ++pushed;
    }
    q.close();
  });
  std::vector<int> got;
  int v = 0;
  int most_ahead = 0;
  while (q.pop(&v)) {
    got.push_back(v);
    // At most the capacity, plus the one being pushed, ahead of what was taken.
    most_ahead = std::max(most_ahead, pushed.load() - static_cast<int>(got.size()));
  }
  producer.join();
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
  EXPECT_LE(most_ahead, 4);
  EXPECT_FALSE(q.push(7));  // closed
}

TEST(BoundedQueue, AbortAndGivingUpFreeWaitingThreads) {
  {
    BoundedQueue<int> full(1);
    ASSERT_TRUE(full.push(1));
    std::thread blocked([&] { EXPECT_FALSE(full.push(2)); });
    BoundedQueue<int> empty(1);
    std::thread waiting([&] {
      int v = 0;
      EXPECT_FALSE(empty.pop(&v));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    full.abort();
    empty.abort();
    blocked.join();
    waiting.join();
    EXPECT_EQ(full.take_all().size(), 1u);
  }
  std::atomic<bool> stop{false};
  BoundedQueue<int> q(1, [&] { return stop.load(); });
  std::thread waiting([&] {
    int v = 0;
    EXPECT_FALSE(q.pop(&v));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  waiting.join();
}

TEST(InOrder, ResultsLeaveInTheOrderTheItemsWereTaken) {
  BoundedQueue<int> in(4), out(4);
  InOrder order(nullptr);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) in.push(i);
    in.close();
  });
  std::atomic<int> left{3};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&, w] {
      int v = 0;
      long turn = 0;
      while (order.take(in, &v, &turn)) {
        // Uneven work, so that the workers finish out of order.
        std::this_thread::sleep_for(std::chrono::microseconds(((v * 7 + w) % 5) * 200));
        ASSERT_TRUE(order.wait_turn(turn));
        out.push(v);
        order.done_turn();
      }
      if (--left == 0) out.close();
    });
  std::vector<int> got;
  int v = 0;
  while (out.pop(&v)) got.push_back(v);
  producer.join();
  for (std::thread& t : workers) t.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(BufferPool, HandsOutWhatWasGivenBack) {
  BufferPool pool;
  std::vector<uint8_t> a = pool.get(1000);
  EXPECT_EQ(a.size(), 1000u);
  const uint8_t* storage = a.data();
  pool.put(std::move(a));
  EXPECT_EQ(pool.idle(), 1u);
  std::vector<uint8_t> b = pool.get(800);
  EXPECT_EQ(b.size(), 800u);
  EXPECT_EQ(b.data(), storage);  // the same allocation
  EXPECT_EQ(pool.idle(), 0u);
}

}  // namespace
