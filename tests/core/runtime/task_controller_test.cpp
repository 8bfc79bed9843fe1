/*
 * Checks the chain of progress and text reports around _task_controller: the dummy, the scaled
 * adapter, the step counter and the sliced controller. A report travels from an adapter to the
 * parent it was built with, and a recording_controller at the top stores what arrives. Once
 * progress reaches its threshold it throws, and the cancellation travels back through the adapters
 * to the code that reported. In the threaded tests many workers share one parent, whose records
 * are read only after all of them are joined.
 */
#include "runtime/task_controller.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Records every report; optionally cancels once progress reaches a threshold.
/// Also checks that reports never overlap (the adapters serialise them).
class recording_controller : public qel::_task_controller {
public:
    // The default lies above the 1 that a finished task reports, so a controller built without an
    // argument does not cancel on ordinary progress.
    explicit recording_controller(float cancel_at = 2.0f)
        : cancel_at_(cancel_at)
    {
    }

    void set_progress(float x) override
    {
        // fetch_add returns the count before the call, so anything but 0 means another thread is
        // inside this method. The mutex below only keeps the vector intact if that happens; it
        // does not hide the overlap.
        if (inside_.fetch_add(1) != 0)
            overlapped_ = true;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            progress.push_back(x);
        }
        inside_.fetch_sub(1);
        // Thrown last, after the value is stored and the thread has left the count: the cancelling
        // value shows up in progress, and the next report is not mistaken for an overlap.
        if (x >= cancel_at_)
            qel::throw_cancelled();
    }
    // Takes no lock, because the threaded tests report progress only.
    void set_text(const std::wstring& t) override { texts.push_back(t); }

    std::vector<float> progress;
    std::vector<std::wstring> texts;
    std::atomic<bool> overlapped_ { false };

private:
    float cancel_at_;
    std::atomic<int> inside_ { 0 };
    std::mutex mutex_;
};

TEST(TaskControllerDummy, IgnoresEverything)
{
    qel::_task_controller& c = qel::dummy_task_controller;
    EXPECT_NO_THROW(c.set_progress(0.5f));
    EXPECT_NO_THROW(c.set_text(L"x"));
    recording_controller parent;
    qel::_task_controller& base = parent;
    // The qualified name bypasses the override and runs the base class's own version, so nothing
    // may be recorded.
    base.qel::_task_controller::set_text(L"default does nothing");
    EXPECT_TRUE(parent.texts.empty());
}

TEST(TaskControllerScaled, MapsProgressIntoTheParentRange)
{
    struct Case {
        float from, to, x, expected;
    };
    const Case cases[] = {
        { 0.5f, 1.0f, 0.5f, 0.75f },
        { 0.5f, 1.0f, 1.0f, 1.0f },
        { 0.5f, 1.0f, 0.0f, 0.5f },
        { 0.2f, 0.6f, 0.5f, 0.4f },
        // Not clipped.
        { 0.0f, 0.5f, 2.0f, 1.0f },
        { 0.5f, 1.0f, -1.0f, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " x=" << c.x);
        recording_controller parent;
        {
            qel::_task_controller_scaled scaled(parent, c.from, c.to, L"");
            scaled.set_progress(c.x);
        }
        // The adapter sends texts but no progress when it is built and destroyed, so the single
        // entry is the mapped value. For the range 0.2 to 0.6 and x = 0.5 that is 0.4 * 0.5 + 0.2
        // = 0.4.
        ASSERT_EQ(parent.progress.size(), 1u);
        EXPECT_FLOAT_EQ(parent.progress[0], c.expected);
        // Same arithmetic, same order: (to - from) * x + from in float.
        const float span = c.to - c.from;
        const float product = span * c.x;
        // This comparison is exact, unlike the one above: a formula that is equal on paper but
        // rounds differently, such as from * (1 - x) + to * x, could fail here.
        EXPECT_EQ(parent.progress[0], product + c.from);
    }
}

TEST(TaskControllerScaled, StepFormCoversStepAOfB)
{
    struct Case {
        int a, b;
        float lo, hi;
    };
    // Steps count from 0, and step a of b covers a/b to (a + 1)/b: step 2 of 4 runs from 0.5 to
    // 0.75.
    const Case cases[]
        = { { 2, 4, 0.5f, 0.75f }, { 0, 1, 0.0f, 1.0f }, { 0, 3, 0.0f, 1.0f / 3.0f }, { 2, 3, 2.0f / 3.0f, 1.0f } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " of " << c.b);
        recording_controller parent;
        // Integer arguments select the step form of the constructor; float arguments would be
        // taken as a range.
        qel::_task_controller_scaled scaled(parent, c.a, c.b, L"");
        scaled.set_progress(0.0f);
        scaled.set_progress(1.0f);
        ASSERT_EQ(parent.progress.size(), 2u);
        EXPECT_FLOAT_EQ(parent.progress[0], c.lo);
        EXPECT_FLOAT_EQ(parent.progress[1], c.hi);
    }
}

TEST(TaskControllerScaled, JoinsTexts)
{
    struct Case {
        const wchar_t* own;
        const wchar_t* t;
        const wchar_t* expected;
    };
    const Case cases[] = {
        { L"A", L"", L"A" },
        { L"A", L"B", L"A, B" },
        { L"", L"B", L"B" },
        { L"", L"", L"" },
    };
    for (const auto& c : cases) {
        recording_controller parent;
        qel::_task_controller_scaled scaled(parent, 0.0f, 1.0f, c.own);
        scaled.set_text(c.t);
        // Counted while the adapter is still alive: one text from its constructor and one from
        // set_text. The text that its destructor sends comes later.
        ASSERT_EQ(parent.texts.size(), 2u);
        EXPECT_EQ(parent.texts[0], c.own) << "the constructor shows the own text";
        EXPECT_EQ(parent.texts[1], c.expected);
    }
}

TEST(TaskControllerScaled, NestedStepsShowAllActiveTextsAndRestoreThem)
{
    recording_controller top;
    {
        qel::_task_controller_scaled outer(top, 0.0f, 0.5f, L"Loading");
        {
            qel::_task_controller_scaled inner(outer, 1, 2, L"file 2");
            // Declared after inner and so destroyed before it, which lets the texts be restored
            // from the inside out.
            qel::_task_controller_scaled innermost(inner, 0.0f, 1.0f, L"");
            innermost.set_text(L"rows");
            innermost.set_progress(0.5f);
        }
        EXPECT_EQ(top.texts.back(), L"Loading") << "ending a sub-step restores the enclosing text";
    }
    const std::vector<std::wstring> expected = {
        L"Loading", L"Loading, file 2",
        L"Loading, file 2", // innermost constructor: empty own text restores inner's
        L"Loading, file 2, rows",
        L"Loading, file 2", // innermost destroyed
        L"Loading", // inner destroyed
        L"", // outer destroyed
    };
    EXPECT_EQ(top.texts, expected);
    ASSERT_EQ(top.progress.size(), 1u);
    // The value passes through three ranges: 0.5 stays 0.5 in innermost, becomes 0.5 * 0.5 + 0.5 =
    // 0.75 in inner (step 1 of 2), and 0.5 * 0.75 = 0.375 in outer.
    EXPECT_FLOAT_EQ(top.progress[0], 0.375f);
}

TEST(TaskControllerScaled, DestructorSwallowsAParentFailure)
{
    class throwing_text : public qel::_task_controller {
    public:
        void set_progress(float) override { }
        void set_text(const std::wstring& t) override
        {
            // The constructor's "step" passes, while the empty text sent at destruction throws. An
            // exception leaving a destructor would end the process, so the adapter has to stop it
            // there.
            if (t.empty())
                qel::throw_cancelled();
        }
    };
    throwing_text parent;
    EXPECT_NO_THROW({ qel::_task_controller_scaled scaled(parent, 0.0f, 1.0f, L"step"); });
}

TEST(TaskControllerScaled, CancellationPassesThrough)
{
    recording_controller parent(0.5f);
    qel::_task_controller_scaled scaled(parent, 0.0f, 1.0f, L"");
    EXPECT_NO_THROW(scaled.set_progress(0.25f));
    // The threshold itself already cancels, since the recorder compares with >=.
    EXPECT_THROW(scaled.set_progress(0.5f), qel::_nvterror_cancelled);
}

TEST(TaskStepCounter, ReportsDoneOverTotal)
{
    recording_controller parent;
    qel::_task_step_counter counter(parent, 4);
    for (int i = 0; i < 4; ++i)
        counter.next();
    // Quarters and eighths are exact in binary, so whole vectors of floats can be compared for
    // equality.
    EXPECT_EQ(parent.progress, (std::vector<float> { 0.25f, 0.5f, 0.75f, 1.0f }));

    recording_controller parent2;
    qel::_task_step_counter counter2(parent2, 8);
    // A call reports once however many steps it adds: 3 of 8 gives the single value 0.375.
    counter2.advance(3);
    counter2.next();
    counter2.advance(4);
    EXPECT_EQ(parent2.progress, (std::vector<float> { 0.375f, 0.5f, 1.0f }));
    EXPECT_TRUE(parent2.texts.empty());
}

TEST(TaskStepCounter, ZeroTotalReportsNothing)
{
    recording_controller parent;
    qel::_task_step_counter counter(parent, 0);
    counter.next();
    counter.advance(2);
    EXPECT_TRUE(parent.progress.empty()) << "no infinite or NaN fraction reaches the parent";
}

TEST(TaskStepCounter, CancellationLeavesTheCounterUsable)
{
    recording_controller parent(0.5f);
    qel::_task_step_counter counter(parent, 4);
    counter.next();
    // The second step makes 2 of 4, which is 0.5 and reaches the threshold.
    EXPECT_THROW(counter.next(), qel::_nvterror_cancelled);
    // The lock was released as the exception left: another thread can count.
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            counter.next();
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is carried
            // out in a pointer. One is expected, because 0.75 also lies past the threshold.
            failure = std::current_exception();
        }
    });
    other.join();
    EXPECT_TRUE(failure != nullptr);
    // A cancelled step stays counted: the other thread reports 3 of 4, not 2 of 4 again.
    EXPECT_EQ(parent.progress, (std::vector<float> { 0.25f, 0.5f, 0.75f }));
}

TEST(TaskStepCounter, CountsEveryStepFromManyThreads)
{
    recording_controller parent;
    const int threads = 8;
    const int per_thread = 500;
    qel::_task_step_counter counter(parent, threads * per_thread);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                counter.next();
        });
    for (auto& w : workers)
        w.join();
    // One report per step, 8 * 500 = 4000. A lost increment would repeat a value and fail the
    // strictly rising order checked below.
    ASSERT_EQ(parent.progress.size(), size_t(threads * per_thread));
    EXPECT_FALSE(parent.overlapped_) << "reports reach the parent one at a time";
    // Reports are made under the lock, so they arrive in counting order.
    for (size_t i = 1; i < parent.progress.size(); ++i)
        ASSERT_LT(parent.progress[i - 1], parent.progress[i]);
    EXPECT_EQ(parent.progress.back(), 1.0f);
}

TEST(TaskStepCounter, WorkerCancellationStopsEveryWorker)
{
    recording_controller parent(0.5f);
    const int threads = 4;
    qel::_task_step_counter counter(parent, 400);
    std::atomic<int> cancelled { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            try {
                for (int i = 0; i < 100; ++i)
                    counter.next();
            } catch (const qel::_nvterror_cancelled& e) {
                EXPECT_STREQ(e.what(), "Cancelled by user");
                ++cancelled;
            }
        });
    for (auto& w : workers)
        w.join();
    // Steps 1 to 199 of 400 stay below 0.5, and each later one throws and ends its worker. With 4
    // workers the parent therefore sees at most 203 reports, well under the bound that follows.
    EXPECT_GE(cancelled.load(), 1);
    EXPECT_LT(parent.progress.size(), 400u);
}

TEST(TaskControllerSliced, ReportsTheMeanOfTheSlices)
{
    recording_controller parent;
    qel::_task_controller_sliced sliced(parent, 4);
    sliced.slice(0).set_progress(1.0f);
    // Each of the 4 slices weighs a quarter: one finished slice gives 0.25, and half of another
    // adds 0.125 for 0.375.
    EXPECT_EQ(parent.progress.back(), 0.25f);
    sliced.slice(2).set_progress(0.5f);
    EXPECT_EQ(parent.progress.back(), 0.375f);
    sliced.slice(2).set_progress(1.0f);
    sliced.slice(1).set_progress(1.0f);
    sliced.slice(3).set_progress(1.0f);
    EXPECT_EQ(parent.progress.back(), 1.0f);
    EXPECT_EQ(parent.progress.size(), 5u);
}

TEST(TaskControllerSliced, SliceTextsNeverReachTheParent)
{
    recording_controller parent;
    qel::_task_controller_sliced sliced(parent, 2);
    sliced.slice(1).set_text(L"worker");
    {
        // The adapter sends "inner" and later an empty text to its slice, which keeps both to
        // itself, while its progress goes through: one of two slices done is 0.5.
        qel::_task_controller_scaled step(sliced.slice(0), 0.0f, 1.0f, L"inner");
        step.set_progress(1.0f);
    }
    EXPECT_TRUE(parent.texts.empty());
    EXPECT_EQ(parent.progress, (std::vector<float> { 0.5f }));
}

TEST(TaskControllerSliced, SliceIsTheSameObjectEachTime)
{
    recording_controller parent;
    qel::_task_controller_sliced sliced(parent, 3);
    // A stable object lets a worker fetch its slice once and keep the reference for its whole run.
    EXPECT_EQ(&sliced.slice(1), &sliced.slice(1));
    EXPECT_NE(&sliced.slice(0), &sliced.slice(1));
}

TEST(TaskControllerSliced, RejectsBadCountsAndIndices)
{
    struct Case {
        int slices;
        int index; // -100: construct only
        const char* message;
    };
    const Case cases[] = {
        { 0, -100, "Assertion 'slices > 0'" },
        { -3, -100, "Assertion 'slices > 0'" },
        { 4, -1, "Assertion 'sliceno >= 0'" },
        { 4, 4, "Assertion 'sliceno < int( m_slices.size() )'" },
        { 1, 7, "Assertion 'sliceno < int( m_slices.size() )'" },
    };
    recording_controller parent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            qel::_task_controller_sliced sliced(parent, c.slices);
            // Cases with a bad slice count have already thrown in the constructor, so only those
            // with a bad index get here.
            if (c.index != -100)
                sliced.slice(c.index);
            FAIL() << "no exception";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_STREQ(e.detail(), "");
            // Only part of the file name is matched, so the test does not depend on where in that
            // file the assertion stands.
            EXPECT_NE(std::string(e.location()).find("task_controller"), std::string::npos);
        }
    }
}

TEST(TaskControllerSliced, WorkersReportSeriallyAndReachOne)
{
    recording_controller parent;
    const int n = 8;
    qel::_task_controller_sliced sliced(parent, n);
    std::vector<std::thread> workers;
    for (int t = 0; t < n; ++t)
        workers.emplace_back([&sliced, t] {
            qel::_task_controller& mine = sliced.slice(t);
            for (int i = 1; i <= 200; ++i)
                mine.set_progress(static_cast<float>(i) / 200.0f);
        });
    for (auto& w : workers)
        w.join();
    EXPECT_FALSE(parent.overlapped_);
    ASSERT_EQ(parent.progress.size(), size_t(n * 200));
    // The last report can only be made once the other slices have sent their final 1, so the mean
    // is exactly 8/8 whichever worker comes last.
    EXPECT_EQ(parent.progress.back(), 1.0f);
}

TEST(TaskControllerSliced, CancellationFromWorkersReleasesTheLock)
{
    recording_controller parent(0.5f);
    const int n = 4;
    qel::_task_controller_sliced sliced(parent, n);
    std::vector<std::exception_ptr> failures(n);
    std::vector<std::thread> workers;
    for (int t = 0; t < n; ++t)
        workers.emplace_back([&, t] {
            try {
                for (int i = 1; i <= 100; ++i)
                    sliced.slice(t).set_progress(static_cast<float>(i) / 100.0f);
            } catch (...) {
                // Each worker writes only its own element, so the vector needs no lock; the main
                // thread reads it after the joins.
                failures[t] = std::current_exception();
            }
        });
    for (auto& w : workers)
        w.join(); // a lock left held would hang here
    int stopped = 0;
    for (const auto& f : failures) {
        if (!f)
            continue; // a worker may finish before the mean reaches the threshold
        ++stopped;
        EXPECT_THROW(std::rethrow_exception(f), qel::_nvterror_cancelled);
    }
    // If no worker were stopped the mean would climb to 1, so some report has to cross 0.5 and
    // throw.
    EXPECT_GE(stopped, 1);
    // The controller still works after the cancellation.
    EXPECT_THROW(sliced.slice(0).set_progress(1.0f), qel::_nvterror_cancelled);
}

} // namespace
