/*
 * Checks thread-local slots, critical sections, interlocked operations and thread ids, each
 * against real std::thread threads. The slot tests rely on indexes staying below QK_TLS_SLOTS and
 * on a freed slot reading NULL once it is handed out again. The contention tests run eight threads
 * of 20000 rounds each, so that missing mutual exclusion shows up as lost updates.
 */
#include "qkwin/error.h"
#include "qkwin/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(Tls, ValuesArePerThreadAndAFreedSlotComesBackEmpty) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    // The last error is set first so the test sees TlsGetValue reset it to 0 on success, the only
    // way to tell a stored NULL from a failure.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "a NULL value is told from a failure by the last error";
    ASSERT_TRUE(TlsSetValue(slot, &mine));

    // A new thread starts with NULL in the slot, and its own value does not replace the main
    // thread's.
    std::thread([&] {
        EXPECT_EQ(TlsGetValue(slot), nullptr);
        EXPECT_TRUE(TlsSetValue(slot, &theirs));
        EXPECT_EQ(TlsGetValue(slot), &theirs);
    }).join();
    EXPECT_EQ(TlsGetValue(slot), &mine);

    // Freed and handed out again, the slot reads NULL everywhere.
    ASSERT_TRUE(TlsFree(slot));
    // Indexes handed out before the freed one are kept in "again" so that the loop reaches it.
    // They are released afterwards, and the slot itself last.
    std::vector<DWORD> again;
    for (DWORD s; (s = TlsAlloc()) != TLS_OUT_OF_INDEXES && s != slot;)
        again.push_back(s);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    for (DWORD s : again)
        TlsFree(s);
    EXPECT_TRUE(TlsFree(slot));

    // After the last free, slot is unallocated. QK_TLS_SLOTS is past every valid index and
    // TLS_OUT_OF_INDEXES is the failure value, so all three must be refused by the get, set and
    // free calls.
    for (DWORD bad : {slot, DWORD(QK_TLS_SLOTS), TLS_OUT_OF_INDEXES}) {
        SetLastError(0);
        EXPECT_EQ(TlsGetValue(bad), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(TlsSetValue(bad, &mine));
        EXPECT_FALSE(TlsFree(bad));
    }
}

TEST(Tls, SlotsRunOutOnlyAfterMoreThanAThousand) {
    std::set<DWORD> taken;
    DWORD s;
    while ((s = TlsAlloc()) != TLS_OUT_OF_INDEXES) {
        ASSERT_LT(s, DWORD(QK_TLS_SLOTS));
        ASSERT_TRUE(taken.insert(s).second);
    }
    // Running out is reported through ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_GE(taken.size(), 1000u); // the C library and the test runner hold a few keys
    for (DWORD t : taken)
        EXPECT_TRUE(TlsFree(t));
}

TEST(CriticalSection, IsRecursiveAndHeldUntilTheLastLeave) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EnterCriticalSection(&cs);
    // The owner may enter again, so the section is now held twice and needs two leaves.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // The probe runs on another thread because the owner would always get in. It leaves again at
    // once, so it never keeps the section.
    auto otherCanEnter = [&] {
        BOOL entered = FALSE;
        std::thread([&] {
            entered = TryEnterCriticalSection(&cs);
            if (entered)
                LeaveCriticalSection(&cs);
        }).join();
        return entered;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesContendingThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0; // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // Each round enters twice to mix recursion with contention. The separate read and
                // write of counter lose increments if two threads are ever inside together.
                EnterCriticalSection(&cs);
                long v = counter;
                counter = v + 1;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ResultsAndAtomicity) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9) << "no match: unchanged";
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, -3), 1);
    EXPECT_EQ(v, -2);
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), LONG(0x80000000u)) << "wraps as a 32-bit value";

    volatile LONG count = 0, lock = 0, inside = 0;
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&count);
                // Each round adds a net 2 to count (+1, +2, -1), so 8 threads of 20000 rounds give
                // 320000.
                InterlockedExchangeAdd(&count, 2);
                InterlockedDecrement(&count);
                // A spin lock made from compare-exchange. inside counts the threads holding it,
                // and any value other than 1 after the increment means two held it at once.
                while (InterlockedCompareExchange(&lock, 1, 0) != 0) {
                }
                if (InterlockedIncrement(&inside) != 1)
                    overlap = true;
                InterlockedDecrement(&inside);
                InterlockedExchange(&lock, 0);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(count, 8 * 20000 * 2);
    EXPECT_FALSE(overlap);
}

TEST(ThreadId, IsTheKernelsIdOfEachThread) {
    DWORD main = GetCurrentThreadId();
    // Compared with gettid, so the id is the kernel's. A second thread must get a different,
    // nonzero one.
    EXPECT_EQ(main, static_cast<DWORD>(::gettid()));
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, main);
}

} // namespace
