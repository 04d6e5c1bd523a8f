#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcef/renderer/page/page_timers.h"

namespace {

TEST(PageTimers, RunsDueTimersInDueOrder) {
  page::PageTimers timers;
  std::vector<std::string> log;
  timers.Add([&] { log.push_back("b@20"); }, 20, false);
  timers.Add([&] { log.push_back("a@10"); }, 10, false);
  timers.Add([&] { log.push_back("c@20"); }, 20, false);
  timers.Add([&] { log.push_back("d@-5"); }, -5, false);  // counts as 0
  EXPECT_EQ(0, *timers.NextDueTime());

  EXPECT_EQ(1, timers.RunDue(0));
  EXPECT_EQ(10, *timers.NextDueTime());
  EXPECT_EQ(0, timers.RunDue(9));
  EXPECT_EQ(3, timers.RunDue(25));
  EXPECT_EQ((std::vector<std::string>{"d@-5", "a@10", "b@20", "c@20"}), log);
  EXPECT_FALSE(timers.NextDueTime());
  EXPECT_EQ(0u, timers.size());
}

TEST(PageTimers, RepeatingTimerRearmsFromNowAndStopsWhenClearedInside) {
  page::PageTimers timers;
  int runs = 0;
  int id = 0;
  id = timers.Add(
      [&] {
        if (++runs == 3) {
          EXPECT_TRUE(timers.Remove(id));  // clears itself
        }
      },
      100, true);
  EXPECT_EQ(1, timers.RunDue(100));
  EXPECT_EQ(200, *timers.NextDueTime());
  EXPECT_EQ(1, timers.RunDue(350));  // once, not catching up
  EXPECT_EQ(450, *timers.NextDueTime());
  EXPECT_EQ(1, timers.RunDue(450));
  EXPECT_EQ(3, runs);
  EXPECT_FALSE(timers.NextDueTime());
  EXPECT_EQ(0, timers.RunDue(10000));
}

TEST(PageTimers, WorkAddedOrClearedByTasksWaitsOrIsSkipped) {
  page::PageTimers timers;
  std::vector<std::string> log;
  int second = 0;
  timers.Add(
      [&] {
        log.push_back("first");
        timers.Remove(second);
        timers.Add([&] { log.push_back("added"); }, 0, false);
      },
      0, false);
  second = timers.Add([&] { log.push_back("second"); }, 0, false);
  // A zero interval still advances time, so a driver loop ends.
  timers.Add([&] { log.push_back("tick"); }, 0, true);

  EXPECT_EQ(2, timers.RunDue(0));
  EXPECT_EQ((std::vector<std::string>{"first", "tick"}), log);
  EXPECT_EQ(1, timers.RunDue(0));  // the added one; tick is due at 1
  EXPECT_EQ(1, *timers.NextDueTime());

  timers.Reset();
  EXPECT_EQ(0u, timers.size());
}

TEST(PageTimers, UsesTheGivenClockForNewTimers) {
  int64_t now = 5000;
  page::PageTimers timers([&] { return now; });
  timers.Add([] {}, 30, false);
  EXPECT_EQ(5030, *timers.NextDueTime());
  timers.Add([] {}, 4294967296LL, false);  // too long: browsers use 1 ms
  EXPECT_EQ(5001, *timers.NextDueTime());
}

TEST(PageTimers, EveryTimerAddedIsToldWithItsDueTime) {
  // An embedding that sleeps until the earliest timer wakes sooner for one
  // added later, also from inside a running task.
  int64_t now = 100;
  std::vector<int64_t> told;
  page::PageTimers timers([&] { return now; }, [&](int64_t due) { told.push_back(due); });
  timers.Add([&] { timers.Add([] {}, 20, false); }, 15000, false);
  timers.Add([] {}, 50, true);
  EXPECT_EQ((std::vector<int64_t>{15100, 150}), told);
  now = 15100;
  timers.RunDue(now);
  // The repeating timer re-arms without being added again.
  EXPECT_EQ((std::vector<int64_t>{15100, 150, 15120}), told);
}

}  // namespace
