/*
 * Tests the process-wide pool that holds subdrivers in lists keyed by driver name. Registration
 * hands a subdriver to the pool under such a name and refuses one whose name or alias is already
 * taken there; a driver object then reaches its list through its own name, which it asks once.
 * Lists and subdrivers belong to the pool, not to the driver, so they outlast drivers and end when
 * the pool is freed. The tests watch this through destruction counters, captured log texts and the
 * addresses of the lists. Registration needs an existing pool, so the fixture creates one before
 * each test.
 */
#include "runtime/common_driver.h"

#include "registry_test_doubles.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace {

namespace cd = qel::common_driver;
using registry_test::_log_capture;
using registry_test::_named_subdriver;
using registry_test::_table_catalogue;

// A driver of a given name that counts how often its name is asked.
class _counting_driver : public cd::_common_driver {
public:
    explicit _counting_driver(std::string name)
        : name_(std::move(name))
    {
    }
    // Counts calls from several threads through a const method, hence the mutable atomic. The
    // count shows whether subdrivers() caches the name.
    std::string name() const override
    {
        ++asked;
        // Widens the window in which two first lookups could both fill the cache.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return name_;
    }
    mutable std::atomic<int> asked { 0 };

private:
    std::string name_;
};

// Keeps the order of the list, so comparing the result also checks the order of registration.
std::vector<std::string> names_of(const cd::_subdriver_list& list)
{
    std::vector<std::string> names;
    for (const auto& subdriver : list)
        names.push_back(subdriver->describe().name());
    return names;
}

// Each test starts with an empty pool and frees it at the end, as start-up and shut-down do.
class DriverRegistry : public ::testing::Test {
protected:
    void SetUp() override { cd::create_subdriver_pool(); }
    // A test may already have freed the pool or failed with a catalogue installed; both calls
    // still run, and freeing an absent pool does nothing.
    void TearDown() override
    {
        cd::free_subdriver_pool();
        qel::intl::clear_gettext_provider();
    }
};

TEST_F(DriverRegistry, ConflictingRegistrationIsLoggedAndTheNewcomerDropped)
{
    struct _case {
        const char* what;
        qel::_config_node::alias_set first_aliases;
        std::string second_name;
        qel::_config_node::alias_set second_aliases;
        bool conflict;
    };
    // The first subdriver is jpeg in each case. Names and aliases share one space, so a clash
    // counts in all four pairings, and the match is by exact case: JPEG beside jpeg is accepted.
    const _case cases[] = {
        { "same name", { "jpg" }, "jpeg", {}, true },
        { "name equals an alias", { "jpg" }, "jpg", {}, true },
        { "alias equals the name", { "jpg" }, "jfif", { "jpeg" }, true },
        { "alias equals an alias", { "jpg" }, "jfif", { "jpe", "jpg" }, true },
        { "case differs", { "jpg" }, "JPEG", { "JPG" }, false },
        { "nothing shared", { "jpg" }, "tiff", { "tif" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pool for each case, since the jpeg of the case before would otherwise make the
        // first registration a conflict.
        cd::free_subdriver_pool();
        cd::create_subdriver_pool();
        _log_capture log;
        std::atomic<int> first_destroyed { 0 }, second_destroyed { 0 };

        cd::register_subdriver(
            "input_driver", std::make_unique<_named_subdriver>("jpeg", c.first_aliases, &first_destroyed));
        // A clash must not throw: the caller gives up ownership either way, and the pool keeps or
        // deletes the newcomer.
        ASSERT_NO_THROW(cd::register_subdriver(
            "input_driver", std::make_unique<_named_subdriver>(c.second_name, c.second_aliases, &second_destroyed)));

        _counting_driver input("input_driver");
        if (c.conflict) {
            EXPECT_EQ(names_of(input.subdrivers()), std::vector<std::string> { "jpeg" });
            EXPECT_EQ(second_destroyed, 1);
            EXPECT_EQ(log.texts(),
                std::vector<std::string> { "- - - Subdriver pool: subdriver '" + c.second_name
                    + "' conflicts with already registered or aliased one" });
        } else {
            EXPECT_EQ(names_of(input.subdrivers()), (std::vector<std::string> { "jpeg", c.second_name }));
            EXPECT_EQ(second_destroyed, 0);
            EXPECT_TRUE(log.texts().empty());
        }
        EXPECT_EQ(first_destroyed, 0);
        cd::free_subdriver_pool(); // while the counters still exist
        EXPECT_EQ(first_destroyed, 1);
    }
}

// Uniqueness holds within one driver name, so tiff with alias tif may stand once under input and
// once under output.
TEST_F(DriverRegistry, SameNameUnderAnotherDriverIsNoConflict)
{
    _log_capture log;
    cd::register_subdriver(
        "input_driver", std::make_unique<_named_subdriver>("tiff", qel::_config_node::alias_set { "tif" }));
    cd::register_subdriver(
        "output_driver", std::make_unique<_named_subdriver>("tiff", qel::_config_node::alias_set { "tif" }));

    _counting_driver input("input_driver"), output("output_driver");
    EXPECT_EQ(names_of(input.subdrivers()), std::vector<std::string> { "tiff" });
    EXPECT_EQ(names_of(output.subdrivers()), std::vector<std::string> { "tiff" });
    EXPECT_NE(input.subdrivers()[0].get(), output.subdrivers()[0].get());
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(DriverRegistry, ConflictMessageIsTranslatedInTheCoreDomainThenFormatted)
{
    // In the template a doubled apostrophe stands for one literal apostrophe, and {0} takes the
    // subdriver name; with the name exr, ''{0}'' is logged as 'exr'.
    const std::string identifier = "Subdriver pool: subdriver ''{0}'' conflicts with already registered or aliased one";
    struct _case {
        const char* what;
        std::string translation;
        std::string logged;
    };
    const _case cases[] = {
        { "translated template", "Pool: ''{0}'' clashes ({0})", "- - - Pool: 'exr' clashes (exr)" },
        // A catalogue entry that is no valid template must not turn the refusal into a failure.
        { "broken template", "Pool: {x} clashes",
            "- - - Subdriver pool: subdriver 'exr' conflicts with already registered or aliased one" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The catalogue is given the address of domains, so the provider is cleared at the end of
        // the round, before the vector dies.
        std::vector<std::string> domains;
        qel::intl::set_gettext_provider(std::make_unique<_table_catalogue>(
            _table_catalogue::table { { { "qel_core", identifier }, c.translation } }, &domains));
        cd::free_subdriver_pool();
        cd::create_subdriver_pool();
        _log_capture log;

        cd::register_subdriver("output_driver", std::make_unique<_named_subdriver>("exr"));
        cd::register_subdriver("output_driver", std::make_unique<_named_subdriver>("exr"));

        EXPECT_EQ(log.texts(), std::vector<std::string> { c.logged });
        // A single entry is expected for the two registrations, also when the translation turns
        // out unusable and the English text is logged.
        EXPECT_EQ(domains, std::vector<std::string> { "qel_core" });
        qel::intl::clear_gettext_provider();
    }
}

// No _log_capture is set up here, so the refusal has to work with nobody listening: the list stays
// at one and the newcomer is deleted.
TEST_F(DriverRegistry, ConflictWithoutLoggerIsStillRefused)
{
    std::atomic<int> destroyed { 0 };
    cd::register_subdriver("input_driver", std::make_unique<_named_subdriver>("png"));
    cd::register_subdriver(
        "input_driver", std::make_unique<_named_subdriver>("png", qel::_config_node::alias_set {}, &destroyed));
    EXPECT_EQ(_counting_driver("input_driver").subdrivers().size(), 1u);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(DriverRegistry, FindsBySubdriverNameOrAnyAliasInRegistrationOrder)
{
    cd::register_subdriver(
        "input_driver", std::make_unique<_named_subdriver>("jpeg", qel::_config_node::alias_set { "jpg", "jpe" }));
    cd::register_subdriver(
        "input_driver", std::make_unique<_named_subdriver>("tiff", qel::_config_node::alias_set { "tif" }));
    cd::register_subdriver("input_driver", std::make_unique<_named_subdriver>("raw"));
    // The driver is a temporary that dies on this line; the reference stays good because the list
    // lives in the pool.
    const cd::_subdriver_list& list = _counting_driver("input_driver").subdrivers();
    ASSERT_EQ(names_of(list), (std::vector<std::string> { "jpeg", "tiff", "raw" }));

    // A name has to match in full and in the same case: jp is a prefix of jpeg and JPG differs
    // from the alias jpg, so both find nothing.
    const std::pair<std::string, const cd::_common_subdriver*> cases[] = {
        { "jpeg", list[0].get() },
        { "jpg", list[0].get() },
        { "jpe", list[0].get() },
        { "tif", list[1].get() },
        { "raw", list[2].get() },
        { "JPG", nullptr },
        { "jp", nullptr },
        { "", nullptr },
        { "pic", nullptr },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(cd::find_subdriver(list, name), expected) << name;

    // Where two subdrivers answer (a list not built by registration), the earlier one wins.
    cd::_subdriver_list twins;
    // Registration would refuse this pair, as hdr is the name of one and an alias of the other, so
    // the list is filled by hand.
    twins.push_back(std::make_unique<_named_subdriver>("hdr"));
    twins.push_back(std::make_unique<_named_subdriver>("pic", qel::_config_node::alias_set { "hdr" }));
    EXPECT_EQ(cd::find_subdriver(twins, "hdr"), twins[0].get());
    EXPECT_EQ(cd::find_subdriver(cd::_subdriver_list {}, "hdr"), nullptr);
}

TEST_F(DriverRegistry, FreeingTwiceOrBeforeCreationDoesNothing)
{
    cd::free_subdriver_pool(); // the pool of SetUp
    EXPECT_FALSE(cd::subdriver_pool_exists());
    cd::free_subdriver_pool();
    cd::free_subdriver_pool();
    EXPECT_FALSE(cd::subdriver_pool_exists());

    std::atomic<int> destroyed { 0 };
    cd::create_subdriver_pool();
    cd::register_subdriver(
        "input_driver", std::make_unique<_named_subdriver>("a", qel::_config_node::alias_set {}, &destroyed));
    cd::register_subdriver(
        "output_driver", std::make_unique<_named_subdriver>("a", qel::_config_node::alias_set {}, &destroyed));
    cd::register_subdriver(
        "output_driver", std::make_unique<_named_subdriver>("b", qel::_config_node::alias_set {}, &destroyed));
    cd::create_subdriver_pool(); // already there: keeps what it holds
    EXPECT_EQ(_counting_driver("output_driver").subdrivers().size(), 2u);

    cd::free_subdriver_pool();
    // One subdriver under input_driver and two under output_driver: freeing the pool deletes what
    // both drivers had.
    EXPECT_EQ(destroyed, 3);
    cd::free_subdriver_pool();
    EXPECT_EQ(destroyed, 3);

    // Without a pool a driver sees no subdrivers; a new pool starts empty.
    _counting_driver output("output_driver");
    EXPECT_TRUE(output.subdrivers().empty());
    cd::create_subdriver_pool();
    EXPECT_TRUE(output.subdrivers().empty());
}

TEST_F(DriverRegistry, RegisteringWithoutPoolThrowsAndDeletesTheSubdriver)
{
    cd::free_subdriver_pool();
    std::atomic<int> destroyed { 0 };
    EXPECT_THROW(cd::register_subdriver("input_driver",
                     std::make_unique<_named_subdriver>("a", qel::_config_node::alias_set {}, &destroyed)),
        qel::_nvterror_logic);
    // The subdriver was passed by unique_ptr, so the failed call must still delete it exactly
    // once.
    EXPECT_EQ(destroyed, 1);
}

TEST_F(DriverRegistry, DriverSeesRegistrationsAfterItsFirstLookupAndOwnsNothing)
{
    std::atomic<int> destroyed { 0 };
    {
        _counting_driver transforms("transformation_driver");
        EXPECT_TRUE(transforms.subdrivers().empty()); // creates the empty entry
        cd::register_subdriver("transformation_driver",
            std::make_unique<_named_subdriver>("resize", qel::_config_node::alias_set {}, &destroyed));
        // The same driver object sees the new entry because it looks at the pool's list and holds
        // no copy taken at the first lookup.
        EXPECT_EQ(names_of(transforms.subdrivers()), std::vector<std::string> { "resize" });
        EXPECT_EQ(transforms.asked, 1); // the name is asked once and cached
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(names_of(_counting_driver("transformation_driver").subdrivers()), std::vector<std::string> { "resize" });

    // The base driver's name is empty, and it has a list under that name like any other.
    cd::_common_driver base;
    EXPECT_EQ(base.name(), "");
    EXPECT_TRUE(base.subdrivers().empty());
}

TEST_F(DriverRegistry, ConcurrentFirstLookupsAskTheNameOnce)
{
    cd::register_subdriver("input_driver", std::make_unique<_named_subdriver>("jpeg"));
    constexpr int k_threads = 8;
    // One driver whose list exists and two whose entries the first lookups create, all at the same time.
    _counting_driver input("input_driver"), fresh("fresh_driver"), other("other_driver");
    // Sized before the threads start, so each thread writes its own slot and no lock is needed.
    std::vector<const cd::_subdriver_list*> seen_input(k_threads), seen_fresh(k_threads);
    std::latch start(k_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen_input[i] = &input.subdrivers();
            // Odd threads take fresh and even ones other, four each, so two missing entries are
            // created while both are being looked up.
            seen_fresh[i] = &(i % 2 ? fresh : other).subdrivers();
            EXPECT_NE(cd::find_subdriver(input.subdrivers(), "jpeg"), nullptr);
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Eight threads made 16 lookups on input, two each, yet the name was asked once.
    EXPECT_EQ(input.asked, 1);
    EXPECT_EQ(fresh.asked, 1);
    EXPECT_EQ(other.asked, 1);
    for (int i = 0; i < k_threads; ++i) {
        // Adding entries for other drivers must not move a list that is already handed out, so
        // addresses taken during the race still hold afterwards.
        EXPECT_EQ(seen_input[i], &input.subdrivers());
        EXPECT_EQ(seen_fresh[i], &(i % 2 ? fresh : other).subdrivers());
    }
    EXPECT_NE(&fresh.subdrivers(), &other.subdrivers());
}

} // namespace
