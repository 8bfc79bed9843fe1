/*
 * Checks values that live as long as the process: the version, the software name, the calibrator
 * list and the calibration settings. The name has its own create, set and free functions, while
 * the list and the settings exist between create_library_globals and free_library_globals. The
 * tests end with this state freed, because anything left would carry over into the next test of
 * the same process. Ownership is made visible by a calibrator that logs its own destruction.
 */
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProcessValues, VersionAndSoftwareName)
{
    EXPECT_EQ(qel::get_version(), "6.0.5407");

    // Starts from no name, whatever ran earlier; reading a freed name gives an empty string.
    qel::free_software_name();
    EXPECT_EQ(qel::get_software_name(), "");
    qel::create_software_name();
    EXPECT_EQ(qel::get_software_name(), "");
    qel::set_software_name("NVT core library version " + qel::get_version());
    qel::create_software_name(); // an existing name is kept
    EXPECT_EQ(qel::get_software_name(), "NVT core library version 6.0.5407");
    qel::free_software_name();
    qel::free_software_name();
    EXPECT_EQ(qel::get_software_name(), "");
}

// Records its own destruction in a shared log.
class recording_calibrator : public qel::calibration::_calibrator_itf {
public:
    recording_calibrator(std::string name, std::vector<std::string>& deleted)
        : name_(std::move(name))
        , deleted_(deleted)
    {
    }
    ~recording_calibrator() override { deleted_.push_back(name_); }
    std::string get_name() const override { return name_; }
    void calibrate(qel::_task_controller&) override { }

private:
    std::string name_;
    // The log is held by reference and written in the destructor, so it must outlive the
    // calibrator.
    std::vector<std::string>& deleted_;
};

TEST(Calibration, ListOwnsCalibratorsOnceInRegistrationOrder)
{
    std::vector<std::string> deleted;
    qel::create_library_globals();
    auto* b2b = new recording_calibrator("B2b", deleted);
    auto* b2B = new recording_calibrator("b2B", deleted);
    // From here on the list owns the object, and the test must not delete it.
    qel::calibration::add_calibrator(b2b);
    qel::calibration::add_calibrator(b2B);
    // A second entry for the same pointer would be deleted twice at shut-down.
    qel::calibration::add_calibrator(b2b); // the same pointer again: listed once
    qel::calibration::add_calibrator(nullptr);
    qel::create_library_globals(); // a second creation keeps what is registered

    auto listed = qel::calibration::calibrators();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->get_name(), "B2b");
    EXPECT_EQ(listed[1]->get_name(), "b2B");

    qel::free_library_globals();
    EXPECT_EQ(deleted, (std::vector<std::string> { "B2b", "b2B" }));
    EXPECT_TRUE(qel::calibration::calibrators().empty());
    qel::free_library_globals(); // the second shut-down does nothing
    EXPECT_EQ(deleted.size(), 2u);
}

TEST(Calibration, SettingsAreOneObjectFromStartUpToShutDown)
{
    qel::create_library_globals();
    // The reference is good only until free_library_globals, so it is not used after that call.
    qel::_config_params& settings = qel::calibration::get_settings();
    EXPECT_TRUE(settings.empty());
    settings.emplace("color.B2b.opencl.use", L"true");
    EXPECT_EQ(&qel::calibration::get_settings(), &settings);
    EXPECT_EQ(qel::calibration::get_settings().at("color.B2b.opencl.use"), L"true");
    qel::free_library_globals();

    qel::create_library_globals();
    EXPECT_TRUE(qel::calibration::get_settings().empty()); // a new start-up starts empty
    qel::free_library_globals();
}

TEST(Calibration, UseOutsideStartUpIsALogicErrorAndLeaksNothing)
{
    qel::free_library_globals();
    EXPECT_THROW(qel::calibration::get_settings(), qel::_nvterror_logic);
    std::vector<std::string> deleted;
    // Ownership passes with the call even when it throws, which is why the rejected calibrator is
    // already in the log.
    EXPECT_THROW(qel::calibration::add_calibrator(new recording_calibrator("late", deleted)), qel::_nvterror_logic);
    EXPECT_EQ(deleted, std::vector<std::string> { "late" });
}

} // namespace
