/*
 * Checks the reference-counted _shared_ptr and the scoped _section_lock. Ownership is observed
 * from outside: a tracked object adds one to a counter as it dies, so 0 means it still lives and 2
 * would mean two owners destroyed it. The threaded tests copy or drop owners concurrently and
 * compare that counter after the joins. The lock test probes its mutex from a second thread,
 * because a recursive mutex lets its holder in again.
 */
#include "runtime/shared_ptr.h"

#include "runtime/channel.h"
#include "runtime/section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using qel::utils::_shared_ptr;

struct base {
    // Owners hold a base pointer, so the derived destructor and its count run only because this
    // one is virtual.
    virtual ~base() = default;
};

// Counts its destructions; deleted through the base's virtual destructor.
struct tracked : base {
    explicit tracked(std::atomic<int>& deaths)
        : deaths_(deaths)
    {
    }
    ~tracked() override { ++deaths_; }
    // A reference, so the counter must outlive the object; the tests declare it before any owner.
    std::atomic<int>& deaths_;
};

static_assert(std::is_same_v<qel::_locked_ptr<base>, _shared_ptr<base>>);

TEST(SharedPtr, LastOwnerDestroysOnce)
{
    std::atomic<int> deaths { 0 };
    {
        _shared_ptr<base> a(new tracked(deaths));
        EXPECT_EQ(a.use_count(), 1);
        {
            // Adds two owners, one by copy construction and one by assignment to an empty pointer,
            // which makes 3; the end of the block brings the count back to 1.
            _shared_ptr<base> b(a);
            _shared_ptr<base> c;
            c = b;
            EXPECT_EQ(a.use_count(), 3);
            EXPECT_EQ(c.get(), a.get());
        }
        EXPECT_EQ(a.use_count(), 1);
        // Moving hands over the one ownership: the source then reads as null with a count of 0,
        // and nothing is destroyed.
        _shared_ptr<base> moved(std::move(a));
        EXPECT_EQ(a.use_count(), 0);
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, CopiesReleasedOnTwoThreadsDestroyOnce)
{
    constexpr int rounds = 2000;
    std::atomic<int> deaths { 0 };
    _shared_ptr<base>* owners[2] = {};
    // Each round: the main thread makes two owners, both workers drop theirs at once.
    std::barrier sync(3);
    auto worker = [&](int k) {
        for (int i = 0; i < rounds; ++i) {
            // The first wait lets the workers start once both slots are filled. The second tells
            // the main thread that both deletes are over; without it a slot could be refilled
            // while a worker still reads it.
            sync.arrive_and_wait();
            delete owners[k];
            sync.arrive_and_wait();
        }
    };
    std::thread t1(worker, 0), t2(worker, 1);
    for (int i = 0; i < rounds; ++i) {
        owners[0] = new _shared_ptr<base>(new tracked(deaths));
        owners[1] = new _shared_ptr<base>(*owners[0]);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    }
    t1.join();
    t2.join();
    // One object dies per round, so a lost release gives fewer than 2000 and a double destruction
    // gives more.
    EXPECT_EQ(deaths, rounds);
}

TEST(SharedPtr, ManyThreadsCopyingOneOwner)
{
    std::atomic<int> deaths { 0 };
    {
        _shared_ptr<base> shared(new tracked(deaths));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([shared] { // a copy per thread
                for (int i = 0; i < 1000; ++i) {
                    _shared_ptr<base> local(shared);
                    _shared_ptr<base> again = local;
                }
            });
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(shared.use_count(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, ReleaseHandsTheObjectOver)
{
    std::atomic<int> deaths { 0 };
    base* object = nullptr;
    {
        _shared_ptr<base> a(new tracked(deaths));
        _shared_ptr<base> b(a);
        // Releasing through one owner frees the object from all of them: the other owner still
        // points to it but will not delete it, so the caller must.
        object = b.release();
        EXPECT_EQ(object, a.get());
    }
    EXPECT_EQ(deaths, 0) << "no owner destroys a released object";
    delete object;
    EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, ResetDetachesOnlyTheCallingOwner)
{
    std::atomic<int> deaths { 0 };
    _shared_ptr<base> empty(nullptr);
    // An owner built from an explicit null still counts itself, unlike a moved-from one, which
    // reads 0.
    EXPECT_EQ(empty.use_count(), 1);
    EXPECT_FALSE(empty);
    auto* first = new tracked(deaths);
    empty.reset(first);
    EXPECT_EQ(empty.use_count(), 1);
    EXPECT_EQ(empty.get(), first);

    _shared_ptr<base> other(empty);
    EXPECT_EQ(other.use_count(), 2);
    // Two owners shared the first object; this one leaves for a new object, so each ends with a
    // count of 1.
    empty.reset(new tracked(deaths));
    EXPECT_EQ(deaths, 0) << "the other owner keeps the old object";
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(other.get(), first);
    EXPECT_EQ(empty.use_count(), 1);
    other.reset();
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(other);
    empty.reset();
    EXPECT_EQ(deaths, 2);
}

TEST(SharedPtr, HoldsPlanesAndSharedLocks)
{
    _shared_ptr<qel::_channel<float>> plane(new qel::_channel<float>(8, 4));
    EXPECT_EQ(plane->size(), 32);
    EXPECT_EQ((*plane).row(3)[7], 0.0f);

    _shared_ptr<std::recursive_mutex> lock(new std::recursive_mutex);
    auto copy = lock;
    // Declared after both owners, so it is destroyed first and unlocks the mutex before the last
    // owner deletes it.
    qel::threads::_section_lock held(*copy);
    EXPECT_EQ(lock.get(), copy.get());
}

TEST(SectionLock, HoldsUntilReleaseOrScopeEnd)
{
    std::recursive_mutex section;
    auto free_elsewhere = [&] {
        return std::async(std::launch::async, [&] {
            if (!section.try_lock())
                return false;
            section.unlock();
            return true;
        }).get();
    };
    {
        qel::threads::_section_lock held(section);
        EXPECT_FALSE(free_elsewhere());
        {
            qel::threads::_section_lock again(section); // the holder may enter again
        }
        EXPECT_FALSE(free_elsewhere());
        held.release();
        EXPECT_TRUE(free_elsewhere());
        // Unlocking a mutex that the thread does not hold is undefined behaviour, so a repeated
        // release and the destructor after it must both do nothing.
        held.release(); // nothing held: nothing left
    }
    EXPECT_TRUE(free_elsewhere());
    {
        qel::threads::_section_lock held(section);
    }
    EXPECT_TRUE(free_elsewhere());
}

} // namespace
