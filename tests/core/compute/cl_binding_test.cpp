// Loading the OpenCL runtime at run time: switch-off, incomplete runtimes, the entry table, and the
// visibility of the core's own OpenCL functions.

#include "compute/cl_binding.h"
#include "compute/cl_registry.h"
#include "core/compute/cl_test_support.h"
#include "support/test_support.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cl = qel::utils::cl;

namespace {

// Drives the run-time OpenCL binding through its process-wide state: a test names a runtime file,
// calls load_library(), then looks at the entry table and at what the core's own cl* functions
// answer. The file name, the table and the loaded library outlive a single test, so the fixture
// resets the binding on both sides of each one. Stub libraries take the place of a real driver,
// which lets the tests decide which entries a runtime has. The visibility tests work without the
// fixture: they read this program's own ELF image and ask the dynamic linker whether the core's
// functions can be found by name.
class ClBinding : public ::testing::Test {
protected:
    void SetUp() override { nvt_test::reset_binding(); }
    // Also leaves no runtime behind for the ClVisibility tests, which have no reset of their own
    // and expect global lookups to find nothing.
    void TearDown() override { nvt_test::reset_binding(); }
};

// Checks optional entries as well as required ones, so a single pointer left over from an earlier
// load makes it false.
bool table_is_empty()
{
    for (int i = 0; i < cl::k_entry_count; ++i) {
        if (cl::entry_point(static_cast<cl::entry>(i)))
            return false;
    }
    return true;
}

TEST_F(ClBinding, FixedValues)
{
    EXPECT_EQ(cl::buffer_size(), 1048576u);
    // The other tests point this name at a stub, so the check holds in any test order only because
    // the reset brings the default name back.
    EXPECT_EQ(cl::runtime_file(), "libOpenCL.so.1");
    EXPECT_STREQ(cl::entry_name(cl::entry::clBuildProgram), "clBuildProgram");
    // These four names pin the block borders of the entry enumeration: the last required entry,
    // the first one after it, and the last table entry. k_required_entries is a count, so its own
    // value is the index of the first entry a runtime may lack. An entry added on the wrong side
    // of a border shifts the names and fails here.
    EXPECT_STREQ(cl::entry_name(static_cast<cl::entry>(cl::k_required_entries - 1)), "clWaitForEvents");
    EXPECT_STREQ(cl::entry_name(static_cast<cl::entry>(cl::k_required_entries)), "clIcdGetPlatformIDsKHR");
    EXPECT_STREQ(cl::entry_name(static_cast<cl::entry>(cl::k_table_entries - 1)), "clGetGLTextureInfo");
    EXPECT_FALSE(cl::library_loaded());
    EXPECT_TRUE(table_is_empty());
}

TEST_F(ClBinding, SwitchedOffByEnvironment)
{
    for (const char* value : { "disable", "disabled" }) {
        nvt_test::scoped_env off("NVT_OPENCL", value);
        // A runtime that would load without trouble is named on purpose: with a missing file the
        // load would fail anyway and the test would say nothing about the switch.
        cl::set_runtime_file(NVT_CL_STUB_FULL);
        EXPECT_FALSE(cl::load_library()) << value;
        EXPECT_FALSE(cl::library_loaded());
        EXPECT_FALSE(nvt_test::library_is_loaded(NVT_CL_STUB_FULL)) << "the runtime file was opened";
        EXPECT_TRUE(table_is_empty());
        // The core's functions stay callable with an empty table; they answer with an error
        // instead of calling through a null entry.
        EXPECT_EQ(clFinish(nullptr), CL_INVALID_VALUE);
    }
}

TEST_F(ClBinding, SwitchOffIsCaseSensitive)
{
    // None of these is one of the two exact spellings, so the load goes ahead, even for a variable
    // that is set but empty.
    for (const char* value : { "Disabled", "DISABLE", "gpu", "" }) {
        nvt_test::scoped_env env("NVT_OPENCL", value);
        cl::set_runtime_file(NVT_CL_STUB_FULL);
        EXPECT_TRUE(cl::load_library()) << value;
        // load_library() keeps a runtime that is already loaded, so without this the later values
        // could pass on the library left by the first one.
        cl::unload_library();
    }
}

TEST_F(ClBinding, CompleteRuntimeWithoutOptionalEntries)
{
    // A value of disable inherited from the calling shell would make the load fail, so the
    // variable is overridden first.
    nvt_test::scoped_env env("NVT_OPENCL", nullptr);
    cl::set_runtime_file(NVT_CL_STUB_FULL);
    ASSERT_TRUE(cl::load_library());
    EXPECT_TRUE(cl::library_loaded());
    for (int i = 0; i < cl::k_required_entries; ++i)
        EXPECT_NE(cl::entry_point(static_cast<cl::entry>(i)), nullptr) << cl::entry_name(static_cast<cl::entry>(i));
    // Entries past the required block may be absent without failing the load; their slots stay
    // null, and code that uses one has to allow for that.
    for (int i = cl::k_required_entries; i < cl::k_entry_count; ++i)
        EXPECT_EQ(cl::entry_point(static_cast<cl::entry>(i)), nullptr) << cl::entry_name(static_cast<cl::entry>(i));

    // The table points into the loaded file.
    void* own = dlopen(NVT_CL_STUB_FULL, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the file is already in the process, so a null here means
    // load_library() did not load this stub.
    ASSERT_NE(own, nullptr);
    // Comparing with a lookup in the stub's own handle rules out a table filled with the core's
    // function of the same name.
    EXPECT_EQ(cl::entry_point(cl::entry::clFinish), dlsym(own, "clFinish"));
    // The dlopen above added a reference even though it loaded nothing. Without this close the
    // stub would stay in the process after unload_library(), and later checks that it is gone
    // would fail.
    dlclose(own);

    // A second load keeps what is there.
    void* before = cl::entry_point(cl::entry::clBuildProgram);
    cl::set_runtime_file(NVT_CL_STUB_INCOMPLETE);
    // The file named now would fail a fresh load, so true can only come from the runtime already
    // in place.
    EXPECT_TRUE(cl::load_library());
    EXPECT_EQ(cl::entry_point(cl::entry::clBuildProgram), before);
    EXPECT_FALSE(nvt_test::library_is_loaded(NVT_CL_STUB_INCOMPLETE));
}

TEST_F(ClBinding, RuntimeLackingARequiredEntryIsReleased)
{
    nvt_test::scoped_env env("NVT_OPENCL", nullptr);
    cl::set_runtime_file(NVT_CL_STUB_INCOMPLETE);
    // Loading is all or nothing: one missing required entry gives false, closes the library and
    // clears the entries already found.
    EXPECT_FALSE(cl::load_library());
    EXPECT_FALSE(cl::library_loaded());
    EXPECT_FALSE(nvt_test::library_is_loaded(NVT_CL_STUB_INCOMPLETE)) << "the incomplete runtime was kept";
    // With the library closed, a pointer left in the table would lead into unmapped code.
    EXPECT_TRUE(table_is_empty());
    // clBuildProgram comes before clUnloadCompiler in the table, so it was found and then dropped.
    EXPECT_EQ(clBuildProgram(nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_INVALID_VALUE);

    // A later load tries again.
    cl::set_runtime_file(NVT_CL_STUB_FULL);
    EXPECT_TRUE(cl::load_library());
}

TEST_F(ClBinding, MissingRuntimeFile)
{
    nvt_test::scoped_env env("NVT_OPENCL", nullptr);
    nvt_test::temp_dir dir;
    // A name containing a slash is taken by dlopen as a path and not searched for, so an installed
    // OpenCL runtime cannot satisfy this load.
    cl::set_runtime_file((dir / "libNoSuchOpenCL.so.1").string());
    EXPECT_FALSE(cl::load_library());
    EXPECT_TRUE(table_is_empty());
    // Starts as CL_SUCCESS, so the error seen below must have been written by the call.
    cl_int code = 0;
    EXPECT_EQ(clCreateBuffer(nullptr, 0, 16, nullptr, &code), nullptr);
    EXPECT_EQ(code, CL_INVALID_VALUE);
}

TEST_F(ClBinding, UnloadAndLoadAgain)
{
    nvt_test::scoped_env env("NVT_OPENCL", nullptr);
    cl::set_runtime_file(NVT_CL_STUB_FULL);
    ASSERT_TRUE(cl::load_library());
    cl::unload_library();
    EXPECT_FALSE(cl::library_loaded());
    EXPECT_TRUE(table_is_empty());
    EXPECT_FALSE(nvt_test::library_is_loaded(NVT_CL_STUB_FULL));
    EXPECT_EQ(clFinish(nullptr), CL_INVALID_VALUE);

    // The file name is not set again: unloading drops the library and the table but keeps the
    // name.
    ASSERT_TRUE(cl::load_library());
    nvt_test::stub_controls stub(NVT_CL_STUB_FULL);
    ASSERT_TRUE(stub.attached());
    EXPECT_EQ(clFinish(nullptr), CL_SUCCESS);
    // The count is one although clFinish was called twice in this test: the call made while
    // unloaded was answered by the core and never reached the stub.
    EXPECT_EQ(stub.calls("clFinish"), 1);

    // Unloading twice is harmless.
    cl::unload_library();
    cl::unload_library();
    EXPECT_EQ(clFinish(nullptr), CL_INVALID_VALUE);
}

// Every OpenCL function the core defines answers -30 while no runtime is loaded, also through the
// error-code argument of the creating calls, and nothing is counted.
TEST_F(ClBinding, EveryEntryPointAnswersInvalidValueWithoutRuntime)
{
    cl::create_registries();
    int marker = 0;
    // A non-null address that is no OpenCL object. Null handles could be refused for being null;
    // with this one the error has to come from the absent runtime. The handles must not reach a
    // real runtime, which would treat the int as its own object.
    void* handle = &marker;
    auto queue = static_cast<cl_command_queue>(handle);
    auto context = static_cast<cl_context>(handle);
    auto program = static_cast<cl_program>(handle);
    auto kernel = static_cast<cl_kernel>(handle);
    auto memory = static_cast<cl_mem>(handle);
    auto event = static_cast<cl_event>(handle);
    auto device = static_cast<cl_device_id>(handle);
    size_t size = 0;
    cl_uint count = 0;

    // Each call is wrapped so that it runs in the loop below, where a failure can be reported with
    // its name.
    const std::vector<std::pair<const char*, std::function<cl_int()>>> coded = {
        { "clGetPlatformIDs", [&] { return clGetPlatformIDs(0, nullptr, &count); } },
        { "clGetPlatformInfo", [&] { return clGetPlatformInfo(nullptr, CL_PLATFORM_NAME, 0, nullptr, &size); } },
        { "clGetDeviceIDs", [&] { return clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_ALL, 0, nullptr, &count); } },
        { "clGetDeviceInfo", [&] { return clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size); } },
        { "clRetainDevice", [&] { return clRetainDevice(device); } },
        { "clReleaseDevice", [&] { return clReleaseDevice(device); } },
        { "clRetainContext", [&] { return clRetainContext(context); } },
        { "clReleaseContext", [&] { return clReleaseContext(context); } },
        { "clGetContextInfo", [&] { return clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, nullptr, &size); } },
        { "clRetainCommandQueue", [&] { return clRetainCommandQueue(queue); } },
        { "clReleaseCommandQueue", [&] { return clReleaseCommandQueue(queue); } },
        { "clGetCommandQueueInfo", [&] { return clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, 0, nullptr, &size); } },
        { "clFlush", [&] { return clFlush(queue); } },
        { "clFinish", [&] { return clFinish(queue); } },
        { "clRetainMemObject", [&] { return clRetainMemObject(memory); } },
        { "clReleaseMemObject", [&] { return clReleaseMemObject(memory); } },
        { "clGetMemObjectInfo", [&] { return clGetMemObjectInfo(memory, CL_MEM_SIZE, 0, nullptr, &size); } },
        { "clReleaseSampler", [&] { return clReleaseSampler(static_cast<cl_sampler>(handle)); } },
        { "clRetainProgram", [&] { return clRetainProgram(program); } },
        { "clReleaseProgram", [&] { return clReleaseProgram(program); } },
        { "clBuildProgram", [&] { return clBuildProgram(program, 0, nullptr, "-w", nullptr, nullptr); } },
        { "clGetProgramInfo", [&] { return clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, 0, nullptr, &size); } },
        { "clGetProgramBuildInfo",
            [&] { return clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size); } },
        { "clCreateKernelsInProgram", [&] { return clCreateKernelsInProgram(program, 0, nullptr, &count); } },
        { "clRetainKernel", [&] { return clRetainKernel(kernel); } },
        { "clReleaseKernel", [&] { return clReleaseKernel(kernel); } },
        { "clSetKernelArg", [&] { return clSetKernelArg(kernel, 0, sizeof(int), &marker); } },
        { "clGetKernelInfo", [&] { return clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, 0, nullptr, &size); } },
        { "clGetKernelWorkGroupInfo",
            [&] { return clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, 0, nullptr, &size); } },
        { "clRetainEvent", [&] { return clRetainEvent(event); } },
        { "clReleaseEvent", [&] { return clReleaseEvent(event); } },
        { "clWaitForEvents", [&] { return clWaitForEvents(1, &event); } },
        { "clGetEventInfo",
            [&] { return clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, 0, nullptr, &size); } },
        { "clEnqueueBarrier", [&] { return clEnqueueBarrier(queue); } },
        { "clEnqueueMarker", [&] { return clEnqueueMarker(queue, &event); } },
        { "clEnqueueNDRangeKernel",
            [&] { return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &size, nullptr, 0, nullptr, &event); } },
        { "clEnqueueReadBuffer",
            [&] { return clEnqueueReadBuffer(queue, memory, CL_TRUE, 0, 4, &marker, 0, nullptr, &event); } },
        { "clEnqueueWriteBuffer",
            [&] { return clEnqueueWriteBuffer(queue, memory, CL_TRUE, 0, 4, &marker, 0, nullptr, &event); } },
        { "clEnqueueCopyBuffer",
            [&] { return clEnqueueCopyBuffer(queue, memory, memory, 0, 0, 4, 0, nullptr, &event); } },
    };
    for (const auto& [name, call] : coded)
        EXPECT_EQ(call(), CL_INVALID_VALUE) << name;

    // The creating calls return different handle types; all are pointers and convert to void*, so
    // one signature fits them.
    const std::vector<std::pair<const char*, std::function<void*(cl_int*)>>> creating = {
        { "clCreateContext",
            [&](cl_int* code) { return clCreateContext(nullptr, 1, &device, nullptr, nullptr, code); } },
        { "clCreateContextFromType",
            [&](cl_int* code) {
                return clCreateContextFromType(nullptr, CL_DEVICE_TYPE_ALL, nullptr, nullptr, code);
            } },
        { "clCreateCommandQueue", [&](cl_int* code) { return clCreateCommandQueue(context, device, 0, code); } },
        { "clCreateBuffer",
            [&](cl_int* code) { return clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, code); } },
        { "clCreateProgramWithSource",
            [&](cl_int* code) {
                const char* source = "kernel void k() {}";
                return clCreateProgramWithSource(context, 1, &source, nullptr, code);
            } },
        { "clCreateKernel", [&](cl_int* code) { return clCreateKernel(program, "k", code); } },
    };
    for (const auto& [name, create] : creating) {
        // A start value that differs from both success and the expected error shows whether the
        // call wrote the code at all.
        cl_int code = 12345;
        EXPECT_EQ(create(&code), nullptr) << name;
        EXPECT_EQ(code, CL_INVALID_VALUE) << name;
        EXPECT_EQ(create(nullptr), nullptr) << name; // no error-code argument: nothing is written
    }

    // A failed creation must not be counted, and a failed release must not be subtracted: either
    // one would move a total away from zero.
    for (int kind = 0; kind < cl::k_object_kinds; ++kind)
        EXPECT_EQ(cl::registry_total(static_cast<cl::object_kind>(kind)), 0) << kind;
}

// ---- Visibility: the loader and the drivers must never bind to the core's OpenCL functions ----

struct elf_symbol {
    std::string name;
    unsigned char binding;
    unsigned char visibility;
    // False for a symbol that is only referenced here and defined in some other library; its
    // visibility says nothing about the core's functions.
    bool defined;
};

// The symbols of one symbol-table section kind (SHT_SYMTAB or SHT_DYNSYM) of this test program.
std::vector<elf_symbol> own_symbols(Elf64_Word section_type)
{
    // Read from the file and not from memory, because the full symbol table (SHT_SYMTAB) is not
    // mapped when a program runs.
    const std::string image = nvt_test::read_file("/proc/self/exe");
    std::vector<elf_symbol> result;
    if (image.size() < sizeof(Elf64_Ehdr))
        return result;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    // The structures used below are the 64-bit ones, so another ELF class gives an empty result,
    // as does a file without the ELF magic.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return result;
    auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        // Copied out with memcpy because a header's offset within the string need not be aligned
        // for Elf64_Shdr.
        std::memcpy(&entry, image.data() + header.e_shoff + index * header.e_shentsize, sizeof entry);
        return entry;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != section_type)
            continue;
        // For a symbol table, sh_link is the index of the string section that holds its names;
        // st_name is an offset into that section.
        const Elf64_Shdr names = section(symbols.sh_link);
        // An Elf64_Sym takes 24 bytes, so a section of 72 bytes is read at offsets 0, 24 and 48; a
        // tail shorter than one symbol is not read.
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + offset, sizeof symbol);
            result.push_back({ std::string(image.data() + names.sh_offset + symbol.st_name),
                ELF64_ST_BIND(symbol.st_info), ELF64_ST_VISIBILITY(symbol.st_other), symbol.st_shndx != SHN_UNDEF });
        }
    }
    return result;
}

// Compares whole names, so a mangled C++ symbol that merely contains an entry's name does not
// match.
bool is_entry_name(const std::string& name)
{
    for (int i = 0; i < cl::k_entry_count; ++i) {
        if (name == cl::entry_name(static_cast<cl::entry>(i)))
            return true;
    }
    return false;
}

TEST(ClVisibility, ProgramExportsNoOpenClFunction)
{
    const auto dynamic = own_symbols(SHT_DYNSYM);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(dynamic.empty());
    // Undefined symbols count here too: one with an entry's name would mean the program is linked
    // directly against an OpenCL library instead of loading it at run time.
    for (const auto& symbol : dynamic)
        EXPECT_FALSE(is_entry_name(symbol.name)) << symbol.name << " is in the dynamic symbol table";

    // With no runtime loaded, the global lookup the loader and the drivers use finds nothing of ours.
    for (int i = 0; i < cl::k_entry_count; ++i) {
        const char* name = cl::entry_name(static_cast<cl::entry>(i));
        // If a name were found, a driver looking it up could get the core's function, which
        // forwards to the runtime, and the call could go round in a circle.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

TEST(ClVisibility, OpenClFunctionsAreHidden)
{
    const auto symbols = own_symbols(SHT_SYMTAB);
    int seen = 0;
    for (const auto& symbol : symbols) {
        if (!symbol.defined || !is_entry_name(symbol.name))
            continue;
        ++seen;
        // Both forms are accepted because linkers usually turn hidden global symbols into local
        // ones in the finished program.
        EXPECT_TRUE(symbol.binding == STB_LOCAL || symbol.visibility == STV_HIDDEN)
            << symbol.name << " is linked with default visibility";
    }
    // This program calls them (see above), so they are linked in; a stripped program has nothing to check.
    if (symbols.empty())
        GTEST_SKIP() << "the test program has no symbol table";
    // A lower bound on the matches, so that the loop cannot pass merely because no symbol was
    // recognised.
    EXPECT_GE(seen, 29);
}

} // namespace
