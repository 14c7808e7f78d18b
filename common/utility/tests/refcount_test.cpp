/*
 * Tests the reference count base class, its holder CRefPtr and the lock guard: the counts AddRef
 * and Release return, deletion on the last release, holder copies and self-assignment, exact
 * counts while two threads copy one holder, and the guard leaving its critical section when an
 * exception passes. Counted records each destruction in an atomic counter owned by the test, so a
 * test can see exactly when deletion happens.
 */
#include "refcount.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Counts destructions, so a test sees when the last release deletes.
class Counted : public CRefCount {
  public:
    explicit Counted(std::atomic<int> *deleted) : deleted_(deleted) {}

  private:
    // Being private, the destructor keeps the test code from deleting a Counted directly; it runs
    // only through the release of the last reference.
    ~Counted() override { ++*deleted_; }
    std::atomic<int> *deleted_;
};

TEST(RefCount, LastReleaseDeletesOnce) {
    std::atomic<int> deleted{0};
    auto *p = new Counted(&deleted);
    // A new object starts with a count of 1, so the first AddRef returns 2.
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(RefCount, HolderSharesAndReleases) {
    std::atomic<int> deleted{0};
    auto *p = new Counted(&deleted);
    {
        CRefPtr<Counted> a;
        a.Attach(p); // takes over the creator's reference
        CRefPtr<Counted> b(a);
        a = a;       // itself
        a = a.get(); // the object it already holds
        b = a;
        // AddRef returns 3 only if the two self-assignments left the count at 2.
        EXPECT_EQ(p->AddRef(), 3); // a and b hold one each
        p->Release();
        b.Release();
        b.Release(); // a holder without an object does nothing
        EXPECT_EQ(b.get(), nullptr);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(RefCount, CountsStayExactUnderTwoThreads) {
    std::atomic<int> deleted{0};
    CRefPtr<Counted> shared;
    shared.Attach(new Counted(&deleted));
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            CRefPtr<Counted> copy(shared);
            CRefPtr<Counted> other;
            // Each copy and assignment adds a reference and each destruction drops one; after both
            // threads finish, the count must be back at 1.
            other = copy;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(shared->AddRef(), 2);
    shared->Release();
    shared.Release();
    EXPECT_EQ(deleted, 1);
}

TEST(LockGuard, ExcludesOtherThreadsAndLeavesOnException) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // The guard is taken around every step, and the expected total of 200000 holds only when no
    // two steps overlap.
    EXPECT_EQ(utiltest::raiseInTwoThreads([&](auto step) {
                  CLockGuard guard(section);
                  step();
              }),
              200000);

    try {
        // The guard also accepts a pointer to the section.
        CLockGuard guard(&section);
        throw std::runtime_error("passing");
    } catch (const std::runtime_error &) {
    }
    // The section is entered from another thread, so success shows the guard left it while the
    // exception unwound.
    bool entered = false;
    std::thread([&] {
        entered = TryEnterCriticalSection(&section);
        if (entered)
            LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

} // namespace
