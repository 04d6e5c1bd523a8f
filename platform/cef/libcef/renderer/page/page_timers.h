// The timer queue of one page (setTimeout and setInterval). It has no thread
// and never sleeps: the embedding asks when the next timer is due and runs
// the due ones itself, on the renderer thread. An embedding that sleeps until
// then hears of every timer added, whatever code added it.
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_TIMERS_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_TIMERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace page {

class PageTimers {
 public:
  // Milliseconds on any steady scale.
  using Clock = std::function<int64_t()>;
  using Task = std::function<void()>;
  // Told the due time of each timer added, as it is added.
  using Added = std::function<void(int64_t due)>;

  // Without a clock, time is what the last RunDue() said (0 at first), which
  // suits embeddings and tests that drive time themselves.
  explicit PageTimers(Clock clock = nullptr, Added added = nullptr);
  PageTimers(const PageTimers&) = delete;
  PageTimers& operator=(const PageTimers&) = delete;

  int64_t Now() const;

  // Schedules |task| |delay_ms| from now; a repeating one then runs every
  // |delay_ms| (at least 1 ms). Negative delays count as 0 and delays beyond
  // 2^31-1 ms as 1, as browsers do. Answers the timer's id (> 0).
  int Add(Task task, int64_t delay_ms, bool repeat);
  // Cancels a timer; safe from inside any task, its own included.
  bool Remove(int id);
  // Cancels everything.
  void Reset();

  size_t size() const { return timers_.size(); }
  // When the earliest timer is due; empty when none is scheduled.
  std::optional<int64_t> NextDueTime() const;
  // Runs, in due order, every timer that was due at |now| when the call began
  // (not those that running tasks add or re-arm), and answers how many ran.
  // Repeating timers are re-armed |interval| after |now|.
  int RunDue(int64_t now);

 private:
  struct Timer {
    int64_t due = 0;
    int64_t interval = 0;
    bool repeat = false;
    uint64_t order = 0;  // ties between equal due times go by scheduling order
    std::shared_ptr<Task> task;
  };

  Clock clock_;
  Added added_;
  int64_t manual_now_ = 0;
  int last_id_ = 0;
  uint64_t last_order_ = 0;
  std::map<int, Timer> timers_;
};

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_TIMERS_H_
