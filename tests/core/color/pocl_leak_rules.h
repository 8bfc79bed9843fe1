#pragma once
// Leak-check rules for the test programs that build OpenCL programs on PoCL. Include in
// one source file of the program only.
//
// A program build loads PoCL's compiler (LLVM, clang), which keeps caches it never frees
// and gives its worker threads dynamic thread-local storage; when PoCL's kernel cache is
// empty, LeakSanitizer both reports those caches and crashes walking that storage at
// exit. Thread-local storage is therefore not scanned (which can only add reports), and
// the compiler's own allocations are not reported. Leaks in our code are still found.

extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpocl.so\n"
           "leak:libLLVM\n"
           "leak:libclang\n"
           "leak:add_to_global_resize\n";
}
