// Notifications and the notification center. Windows post theirs here as
// well as to their delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSOperationQueue;

typedef std::string NSNotificationName;

// Immutable. Retains its object, so the sender stays alive while observers
// look at it.
class NSNotification : public NSObject {
 public:
  static NSPtr<NSNotification> notificationWithName(const NSNotificationName& name,
                                                    NSObject* object);

  const NSNotificationName& name() const;
  NSObject* object() const;

 protected:
  NSNotification();
  ~NSNotification() override;
  void dealloc() override;

 private:
  NSNotificationName name_;
  NSObject* object_ = nullptr;  // retained
};

// Observers are blocks; there is no selector-based registration (no message
// dispatch stands behind a SEL here). Observers run synchronously, on the
// posting thread, in the order they were added. Safe from any thread; an
// observer may add or remove observers while it runs.
class NSNotificationCenter : public NSObject {
 public:
  // One per process, made when the library loads, never freed.
  static NSNotificationCenter* defaultCenter();

  // An empty name matches every notification; a nil object matches every
  // sender. The queue must be nil (blocks run on the posting thread). The
  // center keeps the returned observer until removeObserver; the caller holds
  // its own reference, which alone does not keep the block registered.
  NSPtr<NSObject> addObserverForName(const NSNotificationName& name, NSObject* object,
                                     NSOperationQueue* queue,
                                     std::function<void(NSNotification*)> block);
  // Unregisters an observer token from addObserverForName; others are ignored.
  void removeObserver(NSObject* observer);

  void postNotification(NSNotification* notification);
  void postNotificationName(const NSNotificationName& name, NSObject* object);

 protected:
  NSNotificationCenter();
  ~NSNotificationCenter() override;

 private:
  struct Entry {
    NSObject* token;  // retained
    NSNotificationName name;
    NSObject* object;  // not retained: only compared
    std::shared_ptr<std::function<void(NSNotification*)>> block;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};
