/*
 * Checks how the transformation driver finds a transformation by name, cuts its parameters out of
 * a shared set, logs the run and lets errors through. Fake transformations are registered in a
 * fresh subdriver pool before each test and append what they receive to one list in the fixture,
 * which the tests read after the run. The pool must be created before anything is registered and
 * freed while that list still exists, since the fakes keep a pointer to it. The image is just an
 * address, compared but never read.
 */
#include "transform/transform_driver.h"

#include "core/runtime/registry_test_doubles.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace cd = qel::common_driver;
namespace tr = qel::transformation;
using registry_test::_log_capture;
using registry_test::_named_subdriver;
using registry_test::_table_catalogue;

// What a fake transformation was given, one entry per call.
struct _call {
    // Both pointers serve to compare identities; the controller may be gone once a run is over.
    // The parameters are copied, so they can still be read then.
    const qel::image::_internal_image* image;
    qel::_config_params parameters;
    const qel::_task_controller* controller;
};

// Guards the call records, which all fake transformations share.
std::mutex g_calls_mutex;

// A transformation that records its calls and can be told to fail. Bases in the catalog's order.
class _recording_transformation : public tr::_transform_transform_itf, public cd::_common_subdriver {
public:
    _recording_transformation(std::string name, std::vector<_call>* calls)
        : name_(std::move(name))
        , calls_(calls)
    {
    }
    // Declares just width and height. The tests also pass left and fail, which shows that the
    // driver doesn't filter keys by this description.
    qel::_config_node describe() const override
    {
        qel::_config_node node(name_, "records its calls");
        node.add_int_parameter("width", "width", 0);
        node.add_int_parameter("height", "height", 0);
        return node;
    }
    void apply(qel::image::_internal_image& image, const qel::_config_params& parameters,
        qel::_task_controller& controller) const override
    {
        {
            // Recorded before the failure below, so a call that throws still counts. The lock is
            // needed because the threaded test lets several calls append to one list.
            std::lock_guard<std::mutex> lock(g_calls_mutex);
            calls_->push_back({ &image, parameters, &controller });
        }
        if (parameters.is_set("fail"))
            throw qel::_nvterror_cancelled("Cancelled by user", "while recording", "recorder", 7);
    }

private:
    std::string name_;
    std::vector<_call>* calls_;
};

// The driver only hands the working image through to the transformation; these tests never touch it, so
// any suitably aligned storage stands in for one.
alignas(64) unsigned char g_image_storage[256];
// Gives out an address to compare. No image object was built there, so no member may be called
// through this reference.
qel::image::_internal_image& test_image()
{
    return *reinterpret_cast<qel::image::_internal_image*>(g_image_storage);
}

class TransformDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        cd::create_subdriver_pool();
        cd::register_subdriver("transformation_driver", std::make_unique<_recording_transformation>("resize", &calls_));
        cd::register_subdriver("transformation_driver", std::make_unique<_recording_transformation>("crop", &calls_));
        // Found by name, but no transformation.
        cd::register_subdriver("transformation_driver", std::make_unique<_named_subdriver>("sharpen"));
        // A transformation, but registered under another driver.
        cd::register_subdriver("input_driver", std::make_unique<_recording_transformation>("rotate", &calls_));
    }
    void TearDown() override
    {
        cd::free_subdriver_pool();
        // One test installs a catalogue that was given a pointer to a vector on that test's stack,
        // so it must not stay installed afterwards.
        qel::intl::clear_gettext_provider();
    }

    std::vector<_call> calls_;
    qel::_task_controller_dummy controller_;
    tr::_transform_driver driver_;
};

TEST_F(TransformDriver, NameIsTransformationDriver)
{
    EXPECT_EQ(driver_.name(), "transformation_driver");
    // Counts resize, crop and sharpen. Registration under this driver is enough to be listed, so
    // sharpen is in although it can't run, and rotate is out.
    EXPECT_EQ(driver_.subdrivers().size(), 3u);
}

TEST_F(TransformDriver, ApplyGetsOnlyItsOwnKeysWithoutPrefix)
{
    qel::_config_params parameters;
    parameters.set_int("resize.width", 30);
    parameters.set_int("resize.height", 20);
    parameters.set_int("crop.left", 3);
    parameters.set_int("resize", 1);
    parameters.set_int("resizer.width", 2);
    parameters.set_int("width", 4);

    driver_.run("resize", test_image(), parameters, controller_);

    ASSERT_EQ(calls_.size(), 1u);
    // Keys must start with the name and a dot, and that part is cut off. The key resize has no
    // dot, resizer.width starts with a longer name and width has no prefix, so all three stay out.
    // Integers compare equal to their text.
    EXPECT_EQ(calls_[0].parameters, (qel::_config_params { { "height", L"20" }, { "width", L"30" } }));
    EXPECT_EQ(calls_[0].image, &test_image());
    EXPECT_EQ(calls_[0].controller, &controller_);

    calls_.clear();
    driver_.run("crop", test_image(), parameters, controller_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].parameters, (qel::_config_params { { "left", L"3" } }));

    calls_.clear();
    driver_.run("resize", test_image(), qel::_config_params {}, controller_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].parameters.empty());
}

TEST_F(TransformDriver, NoTransformationOfThatNameThrowsTheSameLogicError)
{
    _log_capture log;
    qel::_config_params parameters { { "sharpen.radius", L"2" } };
    // sharpen is registered here but is no transformation, rotate is one but belongs to another
    // driver, blur and the empty name are not registered, and Resize differs in case. The caller
    // gets the same error for each.
    for (const char* name : { "sharpen", "rotate", "blur", "", "Resize" }) {
        SCOPED_TRACE(name);
        try {
            driver_.run(name, test_image(), parameters, controller_);
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_STREQ(e.what(), "Can't run image transformation: it's wrong or unsupported");
            EXPECT_STREQ(e.location(), "src/qellib/qellibsrc/transformbase/transform_driver, 66");
            EXPECT_STREQ(e.detail(), "");
        }
    }
    // Refused before anything is logged or applied.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(TransformDriver, ErrorMessageIsTranslatedInTheTransformDomain)
{
    std::vector<std::string> domains;
    qel::intl::set_gettext_provider(std::make_unique<_table_catalogue>(
        _table_catalogue::table { { { "qellib_transform", "Can't run image transformation: it's wrong or unsupported" },
            "Transformation inconnue" } },
        &domains));
    try {
        driver_.run("blur", test_image(), qel::_config_params {}, controller_);
        FAIL() << "no exception";
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Transformation inconnue");
    }
    // A single entry means that one text was looked up during the run, and in this domain.
    EXPECT_EQ(domains, std::vector<std::string> { "qellib_transform" });
}

TEST_F(TransformDriver, LogsTheNameAndTheWholeParameterSetInKeyOrder)
{
    _log_capture log;
    qel::_config_params parameters;
    parameters.set_int("resize.width", 30);
    parameters.set_wstring("crop.left", L"3");
    parameters.set_wstring("a.note", L"caf\u00e9 \U0001F600");
    parameters.set_wstring("B", L"");

    driver_.run("resize", test_image(), parameters, controller_);
    driver_.run("crop", test_image(), qel::_config_params {}, controller_);

    // Keys sort by character code, so B comes before a.note, and its empty value leaves two spaces
    // in a row. Wide text is written as UTF-8: é becomes c3 a9. crop.left is logged too, although
    // resize gets just width. An empty set adds nothing after the name.
    EXPECT_EQ(log.texts(),
        (std::vector<std::string> {
            "- - - transform (resize) B  a.note caf\xc3\xa9 \xf0\x9f\x98\x80 crop.left 3 resize.width 30",
            "- - - transform (crop)",
        }));
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(TransformDriver, ExceptionsOfApplyPassUnchanged)
{
    // Reaches the fake as fail, without the prefix, and makes it throw.
    qel::_config_params parameters { { "resize.fail", L"1" } };
    try {
        driver_.run("resize", test_image(), parameters, controller_);
        FAIL() << "no exception";
    } catch (const qel::_nvterror_cancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled by user");
        EXPECT_STREQ(e.detail(), "while recording");
        EXPECT_STREQ(e.location(), "recorder, 7");
    }
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(TransformDriver, RunsFromSeveralThreadsAtOnce)
{
    constexpr int k_threads = 8;
    tr::_transform_driver fresh; // its first lookup happens on all threads at once
    std::latch start(k_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            qel::_config_params parameters;
            parameters.set_int("resize.width", i);
            parameters.set_int("crop.left", i);
            qel::_task_controller_dummy controller;
            start.arrive_and_wait();
            fresh.run(i % 2 ? "resize" : "crop", test_image(), parameters, controller);
        });
    }
    for (auto& thread : threads)
        thread.join();

    ASSERT_EQ(calls_.size(), static_cast<std::size_t>(k_threads));
    // The order of the records depends on the threads, so each is identified by its number. Thread
    // 5 is odd and runs resize, so it must leave width = 5. A count other than 1 means that a
    // record was lost or mixed up with another thread's.
    std::vector<int> seen(k_threads, 0);
    for (const auto& call : calls_) {
        ASSERT_EQ(call.parameters.size(), 1u);
        const std::string key = call.parameters.begin()->first;
        const int i = call.parameters.get_int(key);
        ASSERT_TRUE(i >= 0 && i < k_threads);
        EXPECT_EQ(key, i % 2 ? "width" : "left");
        ++seen[i];
    }
    EXPECT_EQ(seen, std::vector<int>(k_threads, 1));
}

} // namespace
