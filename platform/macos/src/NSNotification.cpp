/*
 * Delivers named notifications to observer blocks, which run synchronously on the posting thread.
 * A notification holds a name and a retained object. The center keeps a list of entries, each
 * pairing an observer token with a name filter, an object filter and a shared block.
 * addObserverForName hands back a token that removeObserver later matches by address.
 * postNotification snapshots the matching entries under the mutex, then calls each block unlocked
 * after checking that its token is still registered.
 */
#include "macos/NSNotification.h"

#include <algorithm>

NSNotification::NSNotification() = default;
NSNotification::~NSNotification() = default;

NSPtr<NSNotification> NSNotification::notificationWithName(const NSNotificationName& name,
                                                           NSObject* object) {
  auto* n = new NSNotification();
  n->name_ = name;
  n->object_ = object;
  // The notification holds its own reference to the object, and dealloc drops it.
  if (object) object->retain();
  return NSPtr<NSNotification>::adopt(n);
}

const NSNotificationName& NSNotification::name() const { return name_; }
NSObject* NSNotification::object() const { return object_; }

void NSNotification::dealloc() {
  if (object_) object_->release();
  object_ = nullptr;
  NSObject::dealloc();
}

namespace {
// The observer handle that addObserverForName gives out.
class ObserverToken : public NSObject {
 public:
  static ObserverToken* make() { return new ObserverToken(); }
};
}  // namespace

NSNotificationCenter::NSNotificationCenter() = default;
NSNotificationCenter::~NSNotificationCenter() = default;

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
  // Created once on first use, thread-safely as a function-local static, and never deleted.
  static NSNotificationCenter* center = new NSNotificationCenter();
  return center;
}

NSPtr<NSObject> NSNotificationCenter::addObserverForName(
    const NSNotificationName& name, NSObject* object, NSOperationQueue*,
    std::function<void(NSNotification*)> block) {
  ObserverToken* token = ObserverToken::make();  // the center's reference
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{token, name, object,
                             std::make_shared<std::function<void(NSNotification*)>>(
                                 std::move(block))});
  }
  // The returned pointer holds the caller's reference, separate from the center's, so the token
  // stays alive while either one holds it.
  return NSPtr<NSObject>(token);
}

void NSNotificationCenter::removeObserver(NSObject* observer) {
  if (!observer) return;
  NSObject* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [observer](const Entry& e) { return e.token == observer; });
    if (it == entries_.end()) return;
    found = it->token;
    entries_.erase(it);
  }
  // Released outside the lock, because a last release runs dealloc, and any code there that
  // reaches the center would deadlock on the non-recursive mutex_.
  found->release();
}

void NSNotificationCenter::postNotification(NSNotification* notification) {
  if (!notification) return;
  NSPtr<NSNotification> keep(notification);
  // A snapshot, so observers may change the list; one removed meanwhile is
  // skipped.
  std::vector<std::pair<NSPtr<NSObject>, std::shared_ptr<std::function<void(NSNotification*)>>>>
      matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
      // An empty name in an entry matches every name, and a null object matches every object.
      if (!e.name.empty() && e.name != notification->name()) continue;
      if (e.object && e.object != notification->object()) continue;
      // Holding a reference to the token keeps its address from being reused by a new observer, so
      // the liveness check below cannot mistake one for the other. The shared block also outlives
      // its entry if that entry is removed.
      matching.emplace_back(NSPtr<NSObject>(e.token), e.block);
    }
  }
  for (auto& m : matching) {
    bool live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live = std::any_of(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.token == m.first.get(); });
    }
    // The block is called without the lock held, so it may add or remove observers or post again.
    if (live && *m.second) (*m.second)(notification);
  }
}

void NSNotificationCenter::postNotificationName(const NSNotificationName& name,
                                                NSObject* object) {
  // The temporary pointer lives to the end of the full expression, so the notification stays alive
  // through the whole post.
  postNotification(NSNotification::notificationWithName(name, object).get());
}
