// Device selection: the option-string tokens against a table of made-up devices, then against the installed
// runtime, without a runtime, and with readers walking the list while it is selected anew.

#include "compute/cl_device_selection.h"
#include "compute/cl_device_selection_detail.h"
#include "compute/cl_device_settings.h"
#include "core/compute/cl_device_test_support.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace clb = qel::utils::cl;
using clb::device_list;
using clb::detail::device_facts;

namespace {

// The unnamed namespace gives this constant internal linkage, so another test source can register
// its own environment under the same name. GoogleTest takes ownership of the object.
const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

// Spreads small numbers into distinct, ascending handle values, for example 4 into 0x400. They are
// compared and printed but must never reach an OpenCL call.
cl_device_id fake_id(std::uintptr_t n)
{
    return reinterpret_cast<cl_device_id>(n * 0x100);
}

// All fakes share one version text, so a version prefix matches every usable device at once, while
// name and vendor prefixes can tell them apart.
device_facts fake(std::uintptr_t n, cl_device_type type, const char* name, const char* vendor, bool usable = true)
{
    device_facts facts;
    facts.id = fake_id(n);
    facts.described = true;
    facts.type = type;
    facts.name = name;
    facts.vendor = vendor;
    facts.version = "OpenCL 1.2 test";
    facts.usable = usable;
    return facts;
}

// Ascending ids, as the device table walks them.
const std::vector<device_facts> k_table = {
    fake(1, CL_DEVICE_TYPE_GPU, "Tahiti", "Advanced Micro Devices"),
    fake(2, CL_DEVICE_TYPE_CPU, "Xeon", "GenuineIntel"),
    fake(3, CL_DEVICE_TYPE_ACCELERATOR, "Phi", "GenuineIntel"),
    fake(4, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, "GeForce", "NVIDIA"),
    fake(5, CL_DEVICE_TYPE_GPU, "Broken", "NVIDIA", false), // no compiler, or not available
    fake(6, CL_DEVICE_TYPE_CPU, "Opteron", "AuthenticAMD"),
};

// Runs the selection on the fixed table with 8 as the processor count, which shows up only in the
// log lines. The switches are passed in and updated, so a caller can carry them from one selection
// to the next.
clb::detail::selection select(const std::string& options, clb::detail::selection_switches& switches)
{
    return clb::detail::select_from(options, k_table, 8, switches);
}

// Writes an expected list with the numbers of the fakes, where 0 stands for the native CPU entry.
device_list ids(std::initializer_list<int> numbers)
{
    device_list list;
    for (int n : numbers)
        list.push_back(n == 0 ? nullptr : fake_id(static_cast<std::uintptr_t>(n)));
    return list;
}

TEST(DeviceSelectionTokens, ListsByToken)
{
    struct Case {
        const char* options;
        device_list expected;
    };
    // Tokens work from left to right and a device is listed once, at the first token that takes
    // it. The native entry is not held to that: "cpu,all" gives 2, 6, 0 for the first token, then
    // the remaining 1, 3, 4 and another 0.
    const Case cases[] = {
        { "", {} },
        { "gpu", ids({ 1 }) }, // GPU|DEFAULT is not of type GPU; device 5 has no compiler
        { ",,gpu,", ids({ 1 }) },
        { "gpu,gpu", ids({ 1 }) },
        { "cpu", ids({ 2, 6, 0 }) },
        { "accelerator", ids({ 3 }) },
        { "accel", ids({ 3 }) },
        { "all", ids({ 1, 2, 3, 4, 6, 0 }) },
        { "any", ids({ 1, 2, 3, 4, 6 }) },
        { "cpu,all", ids({ 2, 6, 0, 1, 3, 4, 0 }) },
        { "accelerator,gpu,cpu", ids({ 3, 1, 2, 6, 0 }) },
        { "GPU", {} }, // upper case is a name token
        { "Cpu", {} },
        { " gpu", {} }, // tokens are not trimmed
        { "GenuineIntel", ids({ 2, 3 }) }, // vendor prefix
        { "Genuine", ids({ 2, 3 }) },
        { "GeF", ids({ 4 }) }, // name prefix
        { "NVIDIA", ids({ 4 }) }, // the unusable device of that vendor stays out
        { "OpenCL 1.2", ids({ 1, 2, 3, 4, 6 }) }, // version prefix
        { "Xeon,Opteron,Xeon", ids({ 2, 6 }) },
        { "trace", {} },
        { "Tahitis", {} }, // longer than the name
        { "nomatch,gpu", ids({ 1 }) },
    };
    for (const Case& c : cases) {
        // Fresh switches for each case keep an earlier option string from influencing a later one.
        clb::detail::selection_switches switches;
        EXPECT_EQ(select(c.options, switches).list, c.expected) << '"' << c.options << '"';
    }
}

TEST(DeviceSelectionTokens, PointerTextSelectsTheWholeIdOnly)
{
    clb::detail::selection_switches switches;
    const std::string text = clb::pointer_text(fake_id(4));
    // The text is produced by the same function that the selection is expected to match against,
    // so the test does not depend on how the platform prints pointers.
    EXPECT_EQ(select(text, switches).list, ids({ 4 }));
    // A prefix of the pointer text is a name token that matches nothing here.
    EXPECT_EQ(select(text.substr(0, text.size() - 1), switches).list, device_list {});
}

TEST(DeviceSelectionTokens, SwitchesKeepTheirValuesAndAreSetInOrder)
{
    struct Case {
        const char* options;
        bool verbose, local_memory, tracing;
    };
    // The first row shows the defaults: only local memory is on. Where two tokens set the same
    // switch the later one wins, so "verbose,q" ends quiet and "quiet,verbose" ends verbose.
    const Case cases[] = {
        { "", false, true, false }, { "v", true, true, false }, { "verbose,q", false, true, false },
        { "quiet,verbose", true, true, false }, { "nolocal", false, false, false },
        { "nolocalmem", false, false, false }, { "trace", false, true, true }, { "trace,notrace", false, true, false },
        { "V,Trace,NOLOCAL", false, true, false }, // case-sensitive
    };
    for (const Case& c : cases) {
        clb::detail::selection_switches switches;
        select(c.options, switches);
        EXPECT_EQ(switches.verbose, c.verbose) << c.options;
        EXPECT_EQ(switches.local_memory, c.local_memory) << c.options;
        EXPECT_EQ(switches.tracing, c.tracing) << c.options;
    }

    // Nothing turns local memory on again, and switches survive a string that does not name them.
    clb::detail::selection_switches switches;
    // Both calls share one switches object; the second names no switch and so must leave all three
    // as the first set them.
    select("nolocal,v,trace", switches);
    select("gpu", switches);
    EXPECT_TRUE(switches.verbose);
    EXPECT_FALSE(switches.local_memory);
    EXPECT_TRUE(switches.tracing);
}

TEST(DeviceSelectionTokens, LogLines)
{
    clb::detail::selection_switches switches;
    EXPECT_EQ(select("", switches).log_lines, std::vector<std::string> { "OpenCL initialization: " });

    // "gpu" takes Tahiti; "cpu" takes Xeon and Opteron and adds the native line; the second "gpu"
    // finds nothing new and logs nothing; "all" takes Phi and GeForce. A native line names just
    // the CPU devices taken by its own token, so the last one ends after "total ".
    const std::vector<std::string> expected = {
        "OpenCL initialization: gpu,cpu,gpu,all", "Using device Tahiti", "Using device Xeon", "Using device Opteron",
        "Using native CPUs, 8 cores total Xeon, Opteron", "Using device Phi", "Using device GeForce",
        "Using native CPUs, 8 cores total ", // the CPU devices were taken by the earlier token
    };
    EXPECT_EQ(select("gpu,cpu,gpu,all", switches).log_lines, expected);
}

TEST(DeviceSelectionTokens, UndescribedDevicesAreSkipped)
{
    std::vector<device_facts> table = k_table;
    for (device_facts& facts : table)
        facts.described = false;
    clb::detail::selection_switches switches;
    // Without a description no token can match a device, not even "any" or its exact name. "all"
    // still adds the native entry, which does not come from the table.
    const auto chosen = clb::detail::select_from("all,any,Xeon", table, 4, switches);
    EXPECT_EQ(chosen.list, ids({ 0 }));
    EXPECT_EQ(chosen.log_lines.back(), "Using native CPUs, 4 cores total ");
}

TEST(DeviceSelectionTokens, NativeCpuCount)
{
    // Zero or a negative request means all processors; anything else is capped at the number
    // present, so 3 of 8 stays 3 and 12 of 8 becomes 8.
    EXPECT_EQ(clb::native_cpu_count(0, 8), 8);
    EXPECT_EQ(clb::native_cpu_count(-1, 8), 8);
    EXPECT_EQ(clb::native_cpu_count(3, 8), 3);
    EXPECT_EQ(clb::native_cpu_count(8, 8), 8);
    EXPECT_EQ(clb::native_cpu_count(12, 8), 8);

    const int processors = nvt::platform::processor_count();
    // The parentheses select the vector constructor that takes a count and a value, which gives
    // one null entry per processor.
    EXPECT_EQ(clb::native_cpus(0), device_list(static_cast<std::size_t>(processors), nullptr));
    EXPECT_EQ(clb::native_cpus(1), device_list(1, nullptr));
}

// ---- On the device runtime ----

class DeviceSelection : public nvt_test::device_runtime_test { };

TEST_F(DeviceSelection, InstalledRuntimeByToken)
{
    start("cpu");
    const cl_device_id pocl = opencl_device();
    ASSERT_NE(pocl, nullptr) << "no OpenCL device found";
    EXPECT_EQ(clb::devices(), (device_list { pocl, nullptr }));
    EXPECT_TRUE(clb::is_available());

    // The zeroed array is turned into an option string in the table below, where the full vendor
    // text has to match as a prefix of itself.
    char vendor[256] = {};
    ASSERT_EQ(clGetDeviceInfo(pocl, CL_DEVICE_VENDOR, sizeof vendor, vendor, nullptr), CL_SUCCESS);

    struct Case {
        std::string options;
        device_list expected;
    };
    // The same token rules on a real device. "cpu,all" lists PoCL once but the native CPU twice,
    // and "pthread" matches the beginning of the device name.
    const Case cases[] = {
        { "gpu", {} },
        { "accelerator,gpu,cpu", { pocl, nullptr } },
        { "all", { pocl, nullptr } },
        { "any", { pocl } },
        { "cpu,all", { pocl, nullptr, nullptr } },
        { "pthread", { pocl } },
        { vendor, { pocl } },
        { clb::pointer_text(pocl), { pocl } },
        { "trace,notrace", {} },
    };
    for (const Case& c : cases) {
        // The return value tells whether the new list has any entry, so an option string that
        // selects nothing returns false but still replaces the list.
        EXPECT_EQ(clb::select_devices(c.options), !c.expected.empty()) << c.options;
        EXPECT_EQ(clb::devices(), c.expected) << c.options;
    }
    // The start logs one such line and each of the nine selections another, ten in total.
    EXPECT_EQ(count_lines("OpenCL initialization: "), 1 + static_cast<int>(std::size(cases)));
}

TEST_F(DeviceSelection, SwitchedOffRuntime)
{
    start("disabled");
    // The table holds the native CPU alone; "disabled" is a name token no device carries.
    EXPECT_EQ(clb::table_devices(), device_list { nullptr });
    EXPECT_EQ(clb::devices(), device_list {});
    EXPECT_FALSE(clb::is_available());
    // The header is the last line because no token matched, so no device line follows it.
    EXPECT_EQ(log_lines().back(), "OpenCL initialization: disabled");

    // With the switch-off the native CPU is still selectable.
    EXPECT_TRUE(clb::select_devices("all"));
    EXPECT_EQ(clb::devices(), device_list { nullptr });
    // No OpenCL CPU device was taken, so the list of names after "total " is empty.
    EXPECT_EQ(
        log_lines().back(), "Using native CPUs, " + std::to_string(nvt::platform::processor_count()) + " cores total ");
}

TEST_F(DeviceSelection, RuntimeLackingARequiredEntryPoint)
{
    start(nullptr, NVT_CL_STUB_INCOMPLETE);
    EXPECT_FALSE(clb::library_loaded());
    EXPECT_EQ(clb::table_devices(), device_list { nullptr });
    // The default tokens are still applied to a table without OpenCL devices, and only "cpu" adds
    // something. The runtime therefore counts as available although no library is loaded.
    EXPECT_EQ(clb::devices(), device_list { nullptr }); // "accelerator,gpu,cpu"
    EXPECT_TRUE(clb::is_available());
}

TEST_F(DeviceSelection, NoListOutsideInitialisation)
{
    // Before a start there is no list at all, which the snapshot reports as null, unlike the empty
    // list of a selection that matched nothing. Callers must check the pointer before they walk
    // it.
    EXPECT_EQ(clb::device_snapshot(), nullptr);
    EXPECT_FALSE(clb::select_devices("all"));
    EXPECT_EQ(clb::devices(), device_list {});
    // Must also be callable while nothing is initialised.
    clb::set_tracing(false);
}

// Readers keep walking the snapshot they took while the list is selected anew on another thread; every list
// they see is one that a selection produced as a whole.
TEST_F(DeviceSelection, ReadersDuringReselection)
{
    start("all");
    const cl_device_id pocl = opencl_device();
    ASSERT_NE(pocl, nullptr);
    // These are the complete results of the option strings used below. A list caught halfway
    // through a change, such as a lone null entry, is not among them.
    const std::set<device_list> valid = {
        { pocl, nullptr },
        { pocl },
        { pocl, nullptr, nullptr },
        {},
    };
    const device_list natives = clb::native_cpus(0);

    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::atomic<long> reads { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                if (t % 2 == 0) {
                    // The local snapshot keeps its list for the whole walk, even if another
                    // selection replaces the current one meanwhile.
                    const auto snapshot = clb::device_snapshot();
                    if (!snapshot || valid.count(*snapshot) == 0) {
                        ++bad;
                        continue;
                    }
                    for (cl_device_id id : *snapshot) {
                        // Looks up the record while selections run on the other thread. The native
                        // entries are null and are skipped here.
                        if (id && clb::device_name(id).empty())
                            ++bad;
                    }
                } else {
                    // use_native_cpu off: the OpenCL device at most once, no native entries.
                    const device_list chosen = clb::devices_for("stress.op", false);
                    if (chosen.size() > 1 || (chosen.size() == 1 && chosen[0] != pocl))
                        ++bad;
                    // The result may be empty when the current list has no native entry, as after
                    // "gpu"; otherwise it has to be the full set of native entries and never a
                    // part of it.
                    const device_list native = clb::devices_for("stress.op", true);
                    if (!native.empty() && native != natives)
                        ++bad;
                }
                ++reads;
            }
        });
    }
    const char* const options[] = { "any", "cpu,all", "gpu", "all" };
    // Each of the four strings is used 100 times. The last index is 399 and 399 % 4 = 3, so the
    // run ends on "all", which the final check relies on.
    for (int i = 0; i < 400; ++i)
        clb::select_devices(options[i % 4]);
    // Selecting may finish before the readers have done much, so they are kept running until 1000
    // rounds have been counted.
    while (reads.load() < 1000)
        std::this_thread::yield();
    // The flag has to be set before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(clb::devices(), (device_list { pocl, nullptr }));
}

} // namespace
