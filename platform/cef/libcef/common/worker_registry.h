// Transfers that each run on a thread of their own (downloads, the
// embedder's requests): kept with their state until their thread has ended
// and they are done, and all ended and joined at shutdown. Private to the
// runtime; thread-safe.
#ifndef CEF_LIBCEF_COMMON_WORKER_REGISTRY_H_
#define CEF_LIBCEF_COMMON_WORKER_REGISTRY_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cef_runtime {

template <typename State>
class WorkerRegistry {
 public:
  // Runs |work| on a new thread for |state|; with no |work|, only keeps
  // |state| until it is done. Entries whose thread has ended and for which
  // |done| answers true (called with the registry's lock held) are joined
  // and dropped first.
  void Start(State state, std::function<void()> work,
             const std::function<bool(const State&)>& done) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->ended->load() || !done(it->state)) {
        ++it;
        continue;
      }
      if (it->worker.joinable()) it->worker.join();
      it = entries_.erase(it);
    }
    auto ended = std::make_shared<std::atomic<bool>>(!work);
    std::thread worker;
    if (work) {
      worker = std::thread([work = std::move(work), ended]() {
        work();
        ended->store(true);
      });
    }
    entries_.push_back(Entry{std::move(state), std::move(worker), ended});
  }

  // Calls |fn| with each state kept, the registry's lock held.
  void ForEach(const std::function<void(const State&)>& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) fn(entry.state);
  }

  // Takes every entry, calls |end| on each state (the registry's lock held)
  // so that its work stops, joins the threads, and answers the states.
  std::vector<State> EndAll(const std::function<void(const State&)>& end) {
    std::list<Entry> entries;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries.swap(entries_);
      for (const Entry& entry : entries) end(entry.state);
    }
    std::vector<State> states;
    for (Entry& entry : entries) {
      if (entry.worker.joinable()) entry.worker.join();
      states.push_back(std::move(entry.state));
    }
    return states;
  }

 private:
  struct Entry {
    State state;
    std::thread worker;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_WORKER_REGISTRY_H_
