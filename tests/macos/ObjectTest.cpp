/*
 * Checks the reference counting of NSObject and the NSPtr smart pointer. Retain and release move
 * the count, the last release runs dealloc exactly once, and an object compares equal only to
 * itself. Tracked subclasses NSObject so a test can see when dealloc runs, through a counter the
 * test owns. The NSPtr tests read the raw retain count after constructing, adopting, copying,
 * moving, resetting, detaching and reassigning. Several tests take LiveObjectCount first and
 * expect the same value at the end, so a leaked reference fails them.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "macos/Foundation.h"
#include "macos/Testing.h"

namespace {

// Counts its deallocs in a counter that outlives it.
class Tracked : public NSObject {
 public:
  // Built with new, so the object starts with the single reference that alloc hands back; the
  // caller must release it or adopt it into an NSPtr, and deallocs must outlive the object because
  // dealloc writes through it.
  static Tracked* alloc(int* deallocs) {
    auto* t = new Tracked();
    t->deallocs_ = deallocs;
    return t;
  }

 protected:
  // Counts first and only then chains to the base dealloc; nothing of this object is touched after
  // that call.
  void dealloc() override {
    ++*deallocs_;
    NSObject::dealloc();
  }

 private:
  int* deallocs_ = nullptr;
};

TEST(NSObjectTest, RetainAndReleaseCountOwnersAndDeallocOnce) {
  // The baseline is taken before the allocation, so objects left by other tests don't affect the
  // comparison at the end.
  long start = macos_test::LiveObjectCount();
  int deallocs = 0;
  Tracked* t = Tracked::alloc(&deallocs);
  EXPECT_EQ(t->retainCount(), 1u);
  EXPECT_EQ(macos_test::LiveObjectCount(), start + 1);
  EXPECT_EQ(t->retain(), t);
  EXPECT_EQ(t->retainCount(), 2u);
  t->release();
  EXPECT_EQ(deallocs, 0);
  EXPECT_EQ(t->retainCount(), 1u);
  // The second release takes the count from 1 to 0, which runs dealloc once and removes the object
  // from the live count.
  t->release();
  EXPECT_EQ(deallocs, 1);
  EXPECT_EQ(macos_test::LiveObjectCount(), start);
}

TEST(NSObjectTest, EqualityIsIdentity) {
  // adopt takes over the reference that init returns without retaining it, so each NSPtr is the
  // only owner and both objects end with the test.
  NSPtr<NSObject> a = NSPtr<NSObject>::adopt(NSObject::alloc()->init());
  NSPtr<NSObject> b = NSPtr<NSObject>::adopt(NSObject::alloc()->init());
  EXPECT_TRUE(a->isEqual(a.get()));
  EXPECT_FALSE(a->isEqual(b.get()));
  EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(NSObjectTest, ConcurrentRetainReleaseKeepsTheCount) {
  long start = macos_test::LiveObjectCount();
  int deallocs = 0;
  Tracked* t = Tracked::alloc(&deallocs);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread makes 20000 balanced retain/release pairs, so with 8 threads there are 160000
    // pairs racing on one count; it must come back to 1 with dealloc never reached.
    threads.emplace_back([t] {
      for (int k = 0; k < 20000; ++k) {
        t->retain();
        t->release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(t->retainCount(), 1u);
  EXPECT_EQ(deallocs, 0);
  t->release();
  EXPECT_EQ(deallocs, 1);
  EXPECT_EQ(macos_test::LiveObjectCount(), start);
}

TEST(NSPtrTest, ConstructorRetainsAndAdoptDoesNot) {
  int deallocs = 0;
  Tracked* raw = Tracked::alloc(&deallocs);
  {
    // Constructing from a raw pointer retains, taking the count from 1 to 2; leaving the scope
    // releases it back to 1.
    NSPtr<Tracked> shared(raw);
    EXPECT_EQ(raw->retainCount(), 2u);
  }
  EXPECT_EQ(raw->retainCount(), 1u);
  {
    // adopt takes over alloc's reference without retaining, so this NSPtr's destructor makes the
    // final release and dealloc runs.
    NSPtr<Tracked> owner = NSPtr<Tracked>::adopt(raw);
    EXPECT_EQ(raw->retainCount(), 1u);
  }
  EXPECT_EQ(deallocs, 1);
}

TEST(NSPtrTest, CopyMoveResetAndDetach) {
  long start = macos_test::LiveObjectCount();
  int deallocs = 0;
  NSPtr<Tracked> a = NSPtr<Tracked>::adopt(Tracked::alloc(&deallocs));
  Tracked* raw = a.get();

  NSPtr<Tracked> b = a;
  EXPECT_EQ(raw->retainCount(), 2u);
  EXPECT_TRUE(a == b);

  // The move hands b's reference to c, so b is left empty and the count stays at 2.
  NSPtr<Tracked> c = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_TRUE(b == nullptr);
  EXPECT_EQ(raw->retainCount(), 2u);

  c.reset(raw);  // to the object already held: must not end it
  EXPECT_EQ(raw->retainCount(), 2u);
  NSPtr<Tracked>& alias = c;
  c = alias;  // self-assignment must not end the object either
  EXPECT_EQ(raw->retainCount(), 2u);

  NSPtr<NSObject> base = c;  // derived to base shares ownership
  EXPECT_EQ(raw->retainCount(), 3u);
  EXPECT_TRUE(base == raw);

  // detach gives up the reference without releasing it, so the count stays at 3 and the caller
  // must release the returned pointer.
  Tracked* detached = c.detach();
  EXPECT_EQ(raw->retainCount(), 3u);
  detached->release();
  // Dropping base and then a releases the last two references; the count reaches 0 at a.reset().
  base = nullptr;
  a.reset();
  EXPECT_EQ(deallocs, 1);
  EXPECT_EQ(macos_test::LiveObjectCount(), start);
}

TEST(NSPtrTest, ReassignReleasesThePreviousObject) {
  int first = 0, second = 0;
  NSPtr<Tracked> p = NSPtr<Tracked>::adopt(Tracked::alloc(&first));
  // Assigning a newly adopted pointer releases the first object at once, while p still owns the
  // second.
  p = NSPtr<Tracked>::adopt(Tracked::alloc(&second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  p = nullptr;
  EXPECT_EQ(second, 1);
}

}  // namespace
