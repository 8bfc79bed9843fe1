#pragma once
// Set in a build made for a thread checker (compiled with -fsanitize=thread, as the NVT_TSAN tree
// is). Such a build runs the parallel loops and reductions on threads of the library's own, whose
// every hand-over goes through the standard locks the checker follows, and keeps the blocks of TBB's
// containers in the C library's heap, where the checker sees each one freed and taken again.

#if defined(__SANITIZE_THREAD__)
#define NVT_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NVT_THREAD_CHECKER 1
#endif
#endif
