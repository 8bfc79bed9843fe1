#include "runtime/logger.h"

#include "runtime/logger_detail.h"
#include "runtime/process_values.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace logger = qel::utils::logger;
using nvt_test::read_file;
using nvt_test::scoped_env;
using nvt_test::temp_dir;

// Whether the line starts with "Www Mmm dd hh:mm:ss yyyy: ", the C library's text form of the local time
// (day padded with a blank) and the separator.
bool is_stamped(const std::string& line)
{
    static const std::set<std::string> days { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const std::set<std::string> months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    const std::string shape = "www mmm Dd dd:dd:dd dddd: "; // w, m: names; D: blank or digit; d: digit
    if (line.size() < shape.size() || !days.count(line.substr(0, 3)) || !months.count(line.substr(4, 3)))
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char c = line[i];
        switch (shape[i]) {
        case 'w':
        case 'm':
            break;
        case 'D':
            if (c != ' ' && (c < '1' || c > '3'))
                return false;
            break;
        case 'd':
            if (c < '0' || c > '9')
                return false;
            break;
        default:
            if (c != shape[i])
                return false;
        }
    }
    return true;
}

// The line after its time stamp; fails the test when the stamp is missing.
std::string after_stamp(const std::string& line)
{
    EXPECT_TRUE(is_stamped(line)) << line;
    return line.size() >= 26 ? line.substr(26) : std::string();
}

std::vector<std::string> lines_of(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts and stops the logger around each test, as library start-up and shut-down do.
class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::create_software_name();
        qel::set_software_name("NVT core library version " + qel::get_version());
    }
    void TearDown() override
    {
        logger::remove_logger();
        logger::set_image_describer(nullptr);
        qel::free_software_name();
    }
    temp_dir dir_;
};

TEST_F(Logger, LinesAreStampedAndAppendedVerbatim)
{
    auto log_path = dir_ / "core.log";
    scoped_env file("NVT_LOG_FILE", log_path.c_str());
    scoped_env dumps("NVT_DUMP_DIR", nullptr);
    logger::init_logger();
    ASSERT_TRUE(logger::logging_enabled());

    const std::string texts[] = {
        "Input driver 'jpeg' opened a.jpg",
        "braces {0} and quotes '' stay as given",
        "",
        "UTF-8 \xc3\xa9t\xc3\xa9",
    };
    for (const auto& text : texts)
        logger::log(text);
    logger::log_image("no image given", nullptr);

    auto lines = lines_of(log_path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(after_stamp(lines[0]), "- - - Initializing NVT core library version 6.0.5407");
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(after_stamp(lines[i + 1]), "- - - " + texts[i]);
    EXPECT_EQ(after_stamp(lines[5]), "- - - no image given");
    EXPECT_EQ(read_file(log_path).back(), '\n');

    // An existing log is appended to, never truncated.
    logger::init_logger();
    EXPECT_EQ(lines_of(log_path).size(), 7u);
}

TEST(LoggerLine, TimeStampAndLineFormat)
{
    {
        scoped_env tz("TZ", "UTC");
        tzset();
        // Oracle: the C library's own text form of the same times.
        for (std::time_t when :
            { std::time_t(0), std::time_t(951782400), std::time_t(1700000000), std::time_t(4102444799) }) {
            std::tm local {};
            localtime_r(&when, &local);
            std::string expected = std::asctime(&local);
            expected.pop_back(); // the line break
            EXPECT_EQ(logger::detail::time_stamp(when), expected);
            EXPECT_TRUE(is_stamped(expected + ": "));
        }
        EXPECT_EQ(logger::detail::time_stamp(0), "Thu Jan  1 00:00:00 1970");
    }
    tzset();
    EXPECT_FALSE(is_stamped("Thu Jan 01 00:00:00 1970: "));
    EXPECT_FALSE(is_stamped("Thu Jan  1 00:00:00 1970 "));
    EXPECT_EQ(logger::detail::compose_line("Thu Jan  1 00:00:00 1970", "3.bin", "640", "480", "Transform {0} ''x''"),
        "Thu Jan  1 00:00:00 1970: 3.bin 640 480 Transform {0} ''x''\n");
}

TEST_F(Logger, OffWithoutLogFileEvenWithDumpFolder)
{
    scoped_env file("NVT_LOG_FILE", nullptr);
    scoped_env dumps("NVT_DUMP_DIR", dir_.path().c_str());
    logger::init_logger();
    EXPECT_FALSE(logger::logging_enabled());
    logger::log("nowhere");
    logger::log_image("nowhere", nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

    scoped_env empty("NVT_LOG_FILE", "");
    logger::init_logger();
    EXPECT_FALSE(logger::logging_enabled());
}

TEST_F(Logger, UnwritableLogLosesLinesQuietly)
{
    const std::string paths[] = {
        "/nonexistent/folder/core.log",
        dir_.path().string(), // a folder, not a file
    };
    for (const auto& path : paths) {
        scoped_env file("NVT_LOG_FILE", path.c_str());
        EXPECT_NO_THROW(logger::init_logger()) << path;
        EXPECT_TRUE(logger::logging_enabled());
        EXPECT_NO_THROW(logger::log("lost")) << path;
        EXPECT_NO_THROW(logger::log_image("lost", nullptr)) << path;
        EXPECT_FALSE(logger::detail::append_to_file(path, "x\n")) << path;
    }
    EXPECT_FALSE(logger::detail::append_to_file("", "x\n"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Logger, RemovedLoggerWritesNothing)
{
    auto log_path = dir_ / "core.log";
    scoped_env file("NVT_LOG_FILE", log_path.c_str());
    logger::init_logger();
    logger::remove_logger();
    logger::remove_logger();
    logger::log("after shut-down");
    EXPECT_FALSE(logger::logging_enabled());
    EXPECT_EQ(lines_of(log_path).size(), 1u);
}

TEST_F(Logger, ConcurrentCallersWriteWholeLines)
{
    auto log_path = dir_ / "core.log";
    scoped_env file("NVT_LOG_FILE", log_path.c_str());
    logger::init_logger();
    constexpr int threads = 8, per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                logger::log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'x'));
        });
    for (auto& w : workers)
        w.join();
    auto lines = lines_of(log_path);
    ASSERT_EQ(lines.size(), 1u + threads * per_thread);
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < per_thread; ++i)
            expected.insert(
                "- - - thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'x'));
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(expected.erase(after_stamp(lines[i])), 1u) << lines[i];
}

// A stand-in for the image dump code: reserves a dump number and reports a fixed size.
logger::_image_fields describe_640x480(const qel::image::_generic_image&, logger::_dump_state& dumps)
{
    logger::_image_fields fields;
    std::string folder;
    int number = 0;
    if (dumps.reserve(folder, number)) {
        if (folder == "/nonexistent") {
            dumps.disable();
            logger::log("Can't write dump file " + folder + "/" + std::to_string(number) + ".bin");
        } else {
            fields.dump_name = std::to_string(number) + ".bin";
        }
    }
    fields.width = "640";
    fields.height = "480";
    return fields;
}

TEST_F(Logger, ImagesAreDescribedByTheInstalledDescriber)
{
    auto log_path = dir_ / "core.log";
    scoped_env file("NVT_LOG_FILE", log_path.c_str());
    scoped_env dumps("NVT_DUMP_DIR", dir_.path().c_str());
    logger::init_logger();
    int stand_in = 0; // never read: the describer gets the image only to pass it on
    auto image = reinterpret_cast<const qel::image::_generic_image*>(&stand_in);

    logger::log_image("no describer", image);
    logger::set_image_describer(&describe_640x480);
    logger::log_image("first", image);
    logger::log_image("second", image);
    logger::log_image("no image", nullptr);
    logger::init_logger(); // a new logger restarts the dump numbers
    logger::log_image("restarted", image);

    auto lines = lines_of(log_path);
    ASSERT_EQ(lines.size(), 7u);
    const char* expected[] = { "- - - no describer", "0.bin 640 480 first", "1.bin 640 480 second", "- - - no image",
        "- - - Initializing NVT core library version 6.0.5407", "0.bin 640 480 restarted" };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(after_stamp(lines[i + 1]), expected[i]);
}

TEST_F(Logger, FailedDumpLinePrecedesTheCallAndStopsDumps)
{
    auto log_path = dir_ / "core.log";
    scoped_env file("NVT_LOG_FILE", log_path.c_str());
    scoped_env dumps("NVT_DUMP_DIR", "/nonexistent");
    logger::init_logger();
    logger::set_image_describer(&describe_640x480);
    int stand_in = 0;
    auto image = reinterpret_cast<const qel::image::_generic_image*>(&stand_in);
    logger::log_image("first", image);
    logger::log_image("second", image);

    auto lines = lines_of(log_path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(after_stamp(lines[1]), "- - - Can't write dump file /nonexistent/0.bin");
    EXPECT_EQ(after_stamp(lines[2]), "- 640 480 first");
    EXPECT_EQ(after_stamp(lines[3]), "- 640 480 second");
}

TEST(DumpState, NumbersAreUniqueAcrossThreads)
{
    logger::_dump_state dumps("/tmp/dumps");
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::vector<int>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string folder;
                int number = -1;
                if (dumps.reserve(folder, number))
                    taken[t].push_back(number);
            }
        });
    for (auto& w : workers)
        w.join();
    std::vector<bool> seen(threads * per_thread, false);
    for (const auto& numbers : taken)
        for (int n : numbers) {
            ASSERT_TRUE(n >= 0 && n < threads * per_thread);
            EXPECT_FALSE(seen[n]) << n;
            seen[n] = true;
        }
    dumps.disable();
    std::string folder;
    int number = -1;
    EXPECT_FALSE(dumps.reserve(folder, number));
    EXPECT_EQ(dumps.folder(), "");
}

TEST(Sse, SwitchAndEnvironmentHelper)
{
    EXPECT_FALSE(qel::utils::use_sse());
    qel::utils::enable_sse();
    EXPECT_TRUE(qel::utils::use_sse());

    scoped_env set("NVT_TEST_VARIABLE", "a value with = and blanks");
    EXPECT_EQ(qel::utils::getenv_string("NVT_TEST_VARIABLE"), "a value with = and blanks");
    scoped_env unset("NVT_TEST_UNSET_VARIABLE", nullptr);
    EXPECT_EQ(qel::utils::getenv_string("NVT_TEST_UNSET_VARIABLE"), "");
}

} // namespace
