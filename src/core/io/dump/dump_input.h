#pragma once
// The input driver "bin": the library's working-image dump (image/internal_dump.h) as an
// input format. It recognises the signatures "3210" and "0123"; the dump reader itself
// accepts only "3210", so a "0123" file is claimed here and then refused with the
// reader's signature error.

#include "io/driver_interfaces.h"

#include <istream>
#include <memory>
#include <string>

namespace qel::io::dump_input {

/// The factory "bin", description "Input driver for internal image dump", no options.
class _input_dump_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the next four bytes are "3210" or "0123". Never throws.
    bool probe(std::istream& in) const override;
    /// Throws _nvterror_runtime "Not image dump file" unless probe() accepts the stream.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A dump opened on the caller's stream (which must outlive it). get_meta and open_image
/// each read from position 0, in any order and any number of times.
class _input_dump_file : public _input_file_itf {
public:
    explicit _input_dump_file(std::istream& in);

    /// "bin".
    std::string format_name() const override;
    /// The driver has no options.
    void apply_options(const _config_params& options) override;
    /// The whole dump as a new working image; the dump reader's errors pass through.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// The dump's header as a new working-image meta; the reader's errors pass through.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

private:
    std::istream& in_;
};

} // namespace qel::io::dump_input
