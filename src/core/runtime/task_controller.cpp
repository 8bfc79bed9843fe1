/*
 * Passes progress from the parts of an operation up to the caller's controller. Each report is
 * converted to the parent's scale and forwarded at once on the reporting thread, so an exception
 * from the parent's set_progress travels back through the adapters into the working code. The step
 * counter and the sliced controller keep shared totals and hold their own lock over both the
 * update and the parent call, so their reports cannot overlap or arrive out of order.
 */
#include "runtime/task_controller.h"

#include "runtime/nvterror.h"

#include <exception>
#include <mutex>
#include <vector>

namespace qel {

_task_controller::~_task_controller() = default;

void _task_controller::set_text(const std::wstring&) { }

// --- scaled -----------------------------------------------------------------

_task_controller_scaled::_task_controller_scaled(
    _task_controller& parent, float from, float to, const std::wstring& text)
    : parent_(parent)
    , from_(from)
    , to_(to)
    , text_(text)
{
    parent_.set_text(text_);
}

_task_controller_scaled::_task_controller_scaled(
    _task_controller& parent, double from, double to, const std::wstring& text)
    : _task_controller_scaled(parent, static_cast<float>(from), static_cast<float>(to), text)
{
}

// The casts come before the division, which would otherwise drop the fraction: step 1 of 4 covers
// 0.25 to 0.5. b must not be 0.
_task_controller_scaled::_task_controller_scaled(_task_controller& parent, int a, int b, const std::wstring& text)
    : _task_controller_scaled(
        parent, static_cast<float>(a) / static_cast<float>(b), static_cast<float>(a + 1) / static_cast<float>(b), text)
{
}

_task_controller_scaled::~_task_controller_scaled()
{
    // A destructor must not throw; a parent that cancels here is ignored, the
    // operation has ended anyway.
    try {
        // When the parent is itself a scaled controller, the empty text makes it show its own text
        // again.
        parent_.set_text(std::wstring());
    } catch (const std::exception&) {
    }
}

void _task_controller_scaled::set_progress(float x)
{
    const float span = to_ - from_;
    const float scaled = span * x;
    // With the range 0.25 to 0.5, x = 0.5 gives 0.25 * 0.5 + 0.25 = 0.375.
    parent_.set_progress(scaled + from_);
}

void _task_controller_scaled::set_text(const std::wstring& t)
{
    if (t.empty())
        parent_.set_text(text_);
    else if (text_.empty())
        parent_.set_text(t);
    else
        parent_.set_text(text_ + L", " + t);
}

// --- step counter -------------------------------------------------------------

struct _task_step_counter::_state {
    _state(_task_controller& parent_controller, int steps)
        : parent(parent_controller)
        , total(steps)
    {
    }

    _task_controller& parent;
    int total;
    int done = 0;
    std::recursive_mutex lock;

    void count(int n)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The steps stay counted even when the parent throws from the report below.
        done += n;
        // A counter without steps has no meaningful fraction (it would be
        // inf or NaN); it reports nothing.
        if (total > 0)
            parent.set_progress(static_cast<float>(done) / static_cast<float>(total));
    }
};

_task_step_counter::_task_step_counter(_task_controller& parent, int total)
    : state_(std::make_unique<_state>(parent, total))
{
}

_task_step_counter::~_task_step_counter() = default;

void _task_step_counter::next()
{
    state_->count(1);
}

void _task_step_counter::advance(int n)
{
    state_->count(n);
}

// --- sliced -------------------------------------------------------------------

struct _task_controller_sliced::_impl {
    class _slice : public _task_controller {
    public:
        _slice(_impl& owner, int index)
            : owner_(owner)
            , index_(index)
        {
        }
        void set_progress(float x) override { owner_.report(index_, x); }
        // Slices run side by side; their texts would only flicker at the parent.
        void set_text(const std::wstring&) override { }

    private:
        _impl& owner_;
        int index_;
    };

    _task_controller& parent;
    std::vector<std::unique_ptr<_slice>> slices;
    std::vector<float> progress;
    std::recursive_mutex lock;

    _impl(_task_controller& parent_controller, int count)
        : parent(parent_controller)
        , progress(static_cast<size_t>(count), 0.0f)
    {
        // Each slice is a heap object of its own, so the references handed out by slice() do not
        // depend on where the vector keeps its elements.
        slices.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            slices.push_back(std::make_unique<_slice>(*this, i));
    }

    void report(int index, float x)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // x replaces the slice's previous value rather than adding to it; four slices at 1, 0.5, 0
        // and 0 report 0.375.
        progress[static_cast<size_t>(index)] = x;
        float sum = 0.0f;
        for (float p : progress)
            sum += p;
        parent.set_progress(sum / static_cast<float>(progress.size()));
    }
};

_task_controller_sliced::_task_controller_sliced(_task_controller& parent, int slices)
{
    // Checked before _impl exists, since a negative count would turn into a huge vector size.
    QEL_ASSERT(slices > 0);
    impl_ = std::make_unique<_impl>(parent, slices);
}

_task_controller_sliced::~_task_controller_sliced() = default;

_task_controller& _task_controller_sliced::slice(int sliceno)
{
    QEL_ASSERT(sliceno >= 0);
    if (sliceno >= static_cast<int>(impl_->slices.size()))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'sliceno < int( m_slices.size() )'", "");
    return *impl_->slices[static_cast<size_t>(sliceno)];
}

} // namespace qel
