/*
 * Keeps one page's timers in a map keyed by id and runs them only when the embedding calls
 * RunDue(). Time comes from the clock or, without one, from the latest time given to RunDue().
 * Add() gives each timer a fresh order number. RunDue() takes the due timers at its start, sorts
 * them by due time and then order, and skips any whose order has changed since, so a task that
 * clears or re-arms another timer is honoured.
 */
#include "libcef/renderer/page/page_timers.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace page {

PageTimers::PageTimers(Clock clock, Added added)
    : clock_(std::move(clock)), added_(std::move(added)) {}

int64_t PageTimers::Now() const {
  return clock_ ? clock_() : manual_now_;
}

int PageTimers::Add(Task task, int64_t delay_ms, bool repeat) {
  if (delay_ms < 0) delay_ms = 0;
  if (delay_ms > 0x7fffffff) delay_ms = 1;
  Timer timer;
  // With no clock, Now() is the last time given to RunDue(), so a timer added from a task of
  // RunDue(100) with delay 0 is due at 100.
  timer.due = Now() + delay_ms;
  // A zero delay repeats every 1 ms: setInterval at time 100 with 0 is due at 100, and after
  // RunDue(100) at 101.
  timer.interval = std::max<int64_t>(delay_ms, 1);
  timer.repeat = repeat;
  timer.order = ++last_order_;
  timer.task = std::make_shared<Task>(std::move(task));
  const int64_t due = timer.due;
  int id = ++last_id_;
  timers_[id] = std::move(timer);
  // Called after the timer is stored, so a listener that asks NextDueTime() already sees it.
  if (added_) added_(due);
  return id;
}

bool PageTimers::Remove(int id) {
  return timers_.erase(id) > 0;
}

void PageTimers::Reset() {
  // Tasks may hold objects whose release runs code that touches us.
  std::map<int, Timer> gone;
  gone.swap(timers_);
}

std::optional<int64_t> PageTimers::NextDueTime() const {
  std::optional<int64_t> next;
  for (const auto& entry : timers_) {
    if (!next || entry.second.due < *next) next = entry.second.due;
  }
  return next;
}

int PageTimers::RunDue(int64_t now) {
  // Manual time never goes back: RunDue(50) after RunDue(80) leaves Now() at 80.
  if (!clock_) manual_now_ = std::max(manual_now_, now);

  std::vector<std::tuple<int64_t, uint64_t, int>> due;
  for (const auto& entry : timers_) {
    if (entry.second.due <= now) due.emplace_back(entry.second.due, entry.second.order, entry.first);
  }
  std::sort(due.begin(), due.end());

  int ran = 0;
  for (const auto& item : due) {
    const int id = std::get<2>(item);
    auto it = timers_.find(id);
    // Cleared or re-armed by an earlier task of this run.
    if (it == timers_.end() || it->second.order != std::get<1>(item)) continue;
    // Keep the task alive while it runs, even if it clears itself.
    std::shared_ptr<Task> task = it->second.task;
    if (it->second.repeat) {
      it->second.due = now + it->second.interval;
      it->second.order = ++last_order_;
    } else {
      timers_.erase(it);
    }
    ++ran;
    (*task)();
  }
  return ran;
}

}  // namespace page
