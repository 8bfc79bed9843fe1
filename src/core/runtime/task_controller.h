#pragma once
// Progress and cancellation of long operations.
//
// Every long operation receives a task controller and reports to it how far
// it has come and what it is doing. The caller's controller cancels the
// operation by throwing _nvterror_cancelled from set_progress; the exception
// unwinds the operation, which never tests for cancellation by itself.
// Adapters (scaled, sliced, step counter) divide the work of an operation and
// nest freely.

#include <memory>
#include <string>

namespace qel {

/// Sink of progress and status texts; the caller's controller may cancel by throwing.
class _task_controller {
public:
    virtual ~_task_controller();
    /// Progress of the whole task, 0 at the start and 1 at the end. May throw
    /// _nvterror_cancelled; may be called on worker threads through the adapters.
    virtual void set_progress(float x) = 0;
    /// The current status text; the default ignores it.
    virtual void set_text(const std::wstring& t);
};

/// A controller that ignores progress and texts and never cancels.
class _task_controller_dummy : public _task_controller {
public:
    void set_progress(float) override { }
    void set_text(const std::wstring&) override { }
};

/// The process-wide do-nothing controller, for calls whose progress nobody follows.
/// It holds no state, so any thread may use it.
inline _task_controller_dummy dummy_task_controller;

/// Maps progress 0..1 onto the parent's range [from, to] and joins its own
/// status text in front of the texts of nested steps ("own, nested").
/// Holds no lock: used by one thread at a time.
class _task_controller_scaled : public _task_controller {
public:
    /// Covers [from, to] of the parent (not owned; must outlive this object) and
    /// shows text there at once.
    _task_controller_scaled(_task_controller& parent, float from, float to, const std::wstring& text = {});
    /// The same with double bounds, narrowed to float (keeps literals such as 0.5 unambiguous).
    _task_controller_scaled(_task_controller& parent, double from, double to, const std::wstring& text = {});
    /// Step a of b: covers [a / b, (a + 1) / b] of the parent.
    _task_controller_scaled(_task_controller& parent, int a, int b, const std::wstring& text = {});
    /// Clears this step's text at the parent; a failure of the parent there is ignored.
    ~_task_controller_scaled() override;

    _task_controller_scaled(const _task_controller_scaled&) = delete;
    _task_controller_scaled& operator=(const _task_controller_scaled&) = delete;

    /// Reports (to - from) * x + from to the parent; x is not clipped.
    void set_progress(float x) override;
    /// Empty t restores this step's own text; otherwise "own, t" (or t alone without own text).
    void set_text(const std::wstring& t) override;

private:
    _task_controller& parent_;
    float from_;
    float to_;
    std::wstring text_;
};

/// Counts steps out of a total and reports done / total to the parent.
/// Shared by several threads: counting and report are serialised by a lock of its own.
class _task_step_counter {
public:
    /// Counts total steps into parent (not owned; must outlive the counter).
    _task_step_counter(_task_controller& parent, int total);
    ~_task_step_counter();

    _task_step_counter(const _task_step_counter&) = delete;
    _task_step_counter& operator=(const _task_step_counter&) = delete;

    /// Counts one step and reports; a cancellation of the parent passes through.
    void next();
    /// Counts n steps and reports; a cancellation of the parent passes through.
    void advance(int n);

private:
    struct _state;
    std::unique_ptr<_state> state_;
};

/// Divides a task into N slices that progress independently (one per worker
/// thread or work item); the parent sees the mean of the slices' progress.
/// Slice texts never reach the parent.
class _task_controller_sliced {
public:
    /// N slices over parent (not owned; must outlive this object); N must be above 0
    /// (_nvterror_logic "Assertion 'slices > 0'" otherwise).
    _task_controller_sliced(_task_controller& parent, int slices);
    /// Destroys the slices, which must no longer be in use.
    virtual ~_task_controller_sliced();

    _task_controller_sliced(const _task_controller_sliced&) = delete;
    _task_controller_sliced& operator=(const _task_controller_sliced&) = delete;

    /// The controller of slice sliceno, valid as long as this object; throws
    /// _nvterror_logic when sliceno is outside 0..N-1.
    _task_controller& slice(int sliceno);

private:
    struct _impl;
    std::unique_ptr<_impl> impl_;
};

} // namespace qel
