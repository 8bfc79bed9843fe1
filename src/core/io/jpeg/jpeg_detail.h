#pragma once
// What the JPEG input and output drivers share: the libjpeg error hooks and the guard
// that runs libjpeg calls.
//
// libjpeg reports an error by calling error_exit, which must not return. Our hook
// formats the library's message and longjmps back to the guard, which then throws a C++
// exception from its own frame. Nothing with a destructor may live in the frames the jump
// crosses, so each guarded body is a small lambda that only calls libjpeg with plain
// values, and our source and destination managers never call ERREXIT while a C++ object
// of theirs is alive. No C++ exception ever travels through libjpeg's C frames.
//
// Warnings (message level below 0) are as fatal as errors: a decoder that carried on
// after "Corrupt JPEG data: premature end of data segment" would hand out grey blocks as
// if the file were sound.

#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared before it

#include <jpeglib.h>
// (the error codes and ERREXIT)
#include <jerror.h>

namespace qel::io {

namespace jpeg_detail {

/// The error side of one libjpeg object: the error manager, the jump buffer the hooks
/// return to and the last library message. Found by the hooks through the object's
/// client_data, which must point here.
struct _error_state {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] = {};
};

/// Installs the error manager of `state` in `object` (jpeg_std_error with our two hooks)
/// and points the object's client_data at it. Call before jpeg_create_*.
void install_error_hooks(j_common_ptr object, _error_state& state);

/// A body run under the guard: a plain function over an opaque context.
using _guarded_body = void (*)(void* context);

/// Runs `body(context)` with the jump buffer set. Returns false when libjpeg raised an
/// error or a warning (its message is then in state.message), true otherwise.
bool run_guarded(_error_state& state, _guarded_body body, void* context) noexcept;

/// Runs the callable `body` (a lambda that only calls libjpeg) under the guard.
template <class Body> bool guarded(_error_state& state, Body& body) noexcept
{
    return run_guarded(
        state, [](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

} // namespace jpeg_detail

/// libjpeg's error_exit for our objects: formats the message into the object's
/// _error_state and jumps back to the guard.
void jpeg_error_exit(j_common_ptr object);
/// libjpeg's emit_message for our objects: a warning (level below 0) ends the call like an
/// error; trace messages are ignored.
void jpeg_emit_message(j_common_ptr object, int level);

} // namespace qel::io
