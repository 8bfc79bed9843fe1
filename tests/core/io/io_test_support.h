#pragma once
// Helpers of the file-layer tests: a private driver registry, format drivers of the
// tests' own, a log capture and a stand-in for the colour converter.

#include "image/internal_image.h"
#include "io/driver_interfaces.h"
#include "io/factories.h"
#include "io/image_conversion.h"
#include "runtime/common_driver.h"
#include "runtime/logger.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace io_test {

/// An empty driver registry and the process-wide "qoz" descriptor for a test's lifetime.
class _registry_scope {
public:
    _registry_scope()
    {
        qel::common_driver::create_subdriver_pool();
        qel::image::create_qoz_colorspace();
    }
    ~_registry_scope()
    {
        qel::common_driver::free_subdriver_pool();
        qel::image::free_qoz_colorspace();
    }
    _registry_scope(const _registry_scope&) = delete;
    _registry_scope& operator=(const _registry_scope&) = delete;
};

/// What the test drivers saw, shared by a test and the drivers it registers.
struct _driver_log {
    std::vector<qel::_config_params> options; ///< each apply_options call
    std::vector<bool> original_flags; ///< each output create
    int files_destroyed = 0;
    int images_destroyed = 0;
};

/// An input file of a test driver: reports its driver's name, records its options and
/// decodes to whatever image the test prepared.
class _test_input_file : public qel::io::_input_file_itf {
public:
    _test_input_file(std::string name, _driver_log* log, bool reject_options)
        : name_(std::move(name))
        , log_(log)
        , reject_options_(reject_options)
    {
    }
    ~_test_input_file() override
    {
        if (log_)
            ++log_->files_destroyed;
    }
    std::string format_name() const override { return name_; }
    void apply_options(const qel::_config_params& options) override
    {
        if (log_)
            log_->options.push_back(options);
        if (reject_options_)
            throw qel::_nvterror_bad_argument("Test: option refused", "", "test", 1);
    }
    std::unique_ptr<qel::image::_generic_image> open_image(qel::_task_controller& progress) override;
    std::unique_ptr<qel::image::_generic_image_meta> get_meta() override
    {
        return std::make_unique<qel::image::_internal_image_meta>(1, 1, -30.f);
    }

    /// Makes the image open_image returns (a 1 × 1 working image when unset).
    std::unique_ptr<qel::image::_generic_image> (*make_image)(_driver_log*) = nullptr;

private:
    std::string name_;
    _driver_log* log_;
    bool reject_options_;
};

inline std::unique_ptr<qel::image::_generic_image> _test_input_file::open_image(qel::_task_controller& progress)
{
    progress.set_progress(0.f);
    progress.set_progress(1.f);
    if (make_image)
        return make_image(log_);
    return std::make_unique<qel::image::_internal_image>(1, 1, -30.f);
}

/// An input factory that claims streams starting with its signature.
class _test_input_factory : public qel::io::_input_factory {
public:
    /// What a test input driver does, built up by chained calls.
    struct _setup {
        explicit _setup(std::string driver_name)
            : name(std::move(driver_name))
        {
        }
        _setup& alias(std::string text)
        {
            aliases.insert(std::move(text));
            return *this;
        }
        /// The signature it claims; without one it claims every stream.
        _setup& accepts(std::string bytes)
        {
            signature = std::move(bytes);
            return *this;
        }
        /// create throws "Test: damaged <name> header" after the probe said yes.
        _setup& failing_create()
        {
            create_fails = true;
            return *this;
        }
        /// What create refuses may still be a later driver's (a special case of its format).
        _setup& passing_on_refusals()
        {
            pass_on = true;
            return *this;
        }
        _setup& throwing_probe()
        {
            probe_throws = true;
            return *this;
        }
        _setup& rejecting_options()
        {
            reject_options = true;
            return *this;
        }
        _setup& logging_to(_driver_log* driver_log)
        {
            log = driver_log;
            return *this;
        }
        _setup& decoding(std::unique_ptr<qel::image::_generic_image> (*maker)(_driver_log*))
        {
            make_image = maker;
            return *this;
        }

        std::string name;
        qel::_config_node::alias_set aliases;
        std::string signature;
        bool create_fails = false;
        bool pass_on = false;
        bool probe_throws = false;
        bool reject_options = false;
        _driver_log* log = nullptr;
        std::unique_ptr<qel::image::_generic_image> (*make_image)(_driver_log*) = nullptr;
    };

    explicit _test_input_factory(_setup setup)
        : setup_(std::move(setup))
    {
    }
    qel::_config_node describe() const override
    {
        return qel::_config_node(setup_.name, "test input " + setup_.name, setup_.aliases);
    }
    bool probe(std::istream& in) const override
    {
        if (setup_.probe_throws)
            throw std::runtime_error("probe fault");
        std::string head(setup_.signature.size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        return !in.fail() && head == setup_.signature;
    }
    bool passes_on_refused_streams() const override { return setup_.pass_on; }
    std::unique_ptr<qel::io::_input_file_itf> create(std::istream& in) const override
    {
        if (setup_.create_fails || !probe(in))
            throw qel::_nvterror_runtime("Test: damaged " + setup_.name + " header", "", "test", 1);
        auto file = std::make_unique<_test_input_file>(setup_.name, setup_.log, setup_.reject_options);
        file->make_image = setup_.make_image;
        return file;
    }

private:
    _setup setup_;
};

/// An output file of a test driver: records its options and writes `payload`, unchecked,
/// the way a careless driver would; or throws part-way through; or marks the stream failed
/// without a word, as a formatted-text writer does.
class _test_output_file : public qel::io::_output_file_itf {
public:
    _test_output_file(std::string name, _driver_log* log, std::string payload, bool write_fails, bool reject_options,
        bool fails_stream = false)
        : name_(std::move(name))
        , log_(log)
        , payload_(std::move(payload))
        , write_fails_(write_fails)
        , reject_options_(reject_options)
        , fails_stream_(fails_stream)
    {
    }
    ~_test_output_file() override
    {
        if (log_)
            ++log_->files_destroyed;
    }
    std::string format_name() const override { return name_; }
    void apply_options(const qel::_config_params& options) override
    {
        if (log_)
            log_->options.push_back(options);
        if (reject_options_)
            throw qel::_nvterror_bad_argument("Test: option refused", "", "test", 1);
    }
    void write(const qel::image::_generic_image&, std::ostream& out, qel::_task_controller&) override
    {
        out.write(payload_.data(), static_cast<std::streamsize>(payload_.size()));
        if (write_fails_)
            throw qel::_nvterror_runtime("Test: encoder failed", "", "test", 1);
        if (fails_stream_)
            out.setstate(std::ios::badbit);
    }

private:
    std::string name_;
    _driver_log* log_;
    std::string payload_;
    bool write_fails_;
    bool reject_options_;
    bool fails_stream_;
};

/// An output factory of a test driver.
class _test_output_factory : public qel::io::_output_factory {
public:
    /// What a test output driver does, built up by chained calls.
    struct _setup {
        explicit _setup(std::string driver_name)
            : name(std::move(driver_name))
        {
        }
        _setup& alias(std::string text)
        {
            aliases.insert(std::move(text));
            return *this;
        }
        /// The bytes write sends, unchecked (default "payload").
        _setup& writing(std::string bytes)
        {
            payload = std::move(bytes);
            return *this;
        }
        /// write throws "Test: encoder failed" after sending its bytes.
        _setup& failing_write()
        {
            write_fails = true;
            return *this;
        }
        /// write sends its bytes, then sets the stream's badbit and returns.
        _setup& failing_stream()
        {
            fails_stream = true;
            return *this;
        }
        _setup& rejecting_options()
        {
            reject_options = true;
            return *this;
        }
        _setup& logging_to(_driver_log* driver_log)
        {
            log = driver_log;
            return *this;
        }

        std::string name;
        qel::_config_node::alias_set aliases;
        std::string payload = "payload";
        bool write_fails = false;
        bool reject_options = false;
        bool fails_stream = false;
        _driver_log* log = nullptr;
    };

    explicit _test_output_factory(_setup setup)
        : setup_(std::move(setup))
    {
    }
    qel::_config_node describe() const override
    {
        return qel::_config_node(setup_.name, "test output " + setup_.name, setup_.aliases);
    }
    std::unique_ptr<qel::io::_output_file_itf> create(
        const qel::image::_generic_image_meta&, bool original) const override
    {
        if (setup_.log)
            setup_.log->original_flags.push_back(original);
        return std::make_unique<_test_output_file>(
            setup_.name, setup_.log, setup_.payload, setup_.write_fails, setup_.reject_options, setup_.fails_stream);
    }

private:
    _setup setup_;
};

/// Starts the setup of a test input driver.
inline _test_input_factory::_setup input_driver(std::string name)
{
    return _test_input_factory::_setup(std::move(name));
}

/// Starts the setup of a test output driver.
inline _test_output_factory::_setup output_driver(std::string name)
{
    return _test_output_factory::_setup(std::move(name));
}

inline void add_input(_test_input_factory::_setup setup)
{
    qel::io::register_input_factory(std::make_unique<_test_input_factory>(std::move(setup)));
}

inline void add_output(_test_output_factory::_setup setup)
{
    qel::io::register_output_factory(std::make_unique<_test_output_factory>(std::move(setup)));
}

/// The names of a pool's members in registration order.
inline std::vector<std::string> member_names(const qel::common_driver::_common_driver& pool)
{
    std::vector<std::string> names;
    for (const auto& subdriver : pool.subdrivers())
        names.push_back(subdriver->describe().name());
    return names;
}

/// The log written to a private file for the object's lifetime.
using _log_capture = nvt_test::log_capture;

/// Installs a stand-in for the colour converter for the object's lifetime.
class _converter_scope {
public:
    explicit _converter_scope(qel::io::_image_converter converter)
        : previous_(qel::io::exchange_image_converter_for_testing(converter))
    {
    }
    ~_converter_scope() { qel::io::exchange_image_converter_for_testing(previous_); }
    _converter_scope(const _converter_scope&) = delete;
    _converter_scope& operator=(const _converter_scope&) = delete;

private:
    qel::io::_image_converter previous_;
};

} // namespace io_test
