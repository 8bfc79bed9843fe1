#pragma once
// The output driver "meta": writes an image's metadata as the core's XML text
// (runtime/meta/meta_xml.h) and nothing of its pixels.

#include "io/driver_interfaces.h"

#include <memory>
#include <ostream>
#include <string>

namespace qel::io::meta_output {

/// The factory "meta", description "Image metadata dumper", no options.
class _meta_output_factory : public _output_factory {
public:
    _config_node describe() const override;
    /// A new metadata writer; the meta and the flag are not needed.
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// Writes the XML text of the image's meta.
class _meta_output_file : public _output_file_itf {
public:
    /// "meta".
    std::string format_name() const override;
    /// The driver has no options.
    void apply_options(const _config_params& options) override;
    /// Writes the XML and flushes the stream. Throws _nvterror_runtime "I/O error, can't
    /// write data" when the stream is failed afterwards (a full disk, an unopened file).
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;
};

} // namespace qel::io::meta_output
