#include "io/meta/meta_output.h"

#include "io/io_detail.h"
#include "runtime/meta/meta_xml.h"

namespace qel::io::meta_output {

_config_node _meta_output_factory::describe() const
{
    return _config_node("meta", detail::translate("Image metadata dumper"));
}

std::unique_ptr<_output_file_itf> _meta_output_factory::create(const image::_generic_image_meta&, bool) const
{
    return std::make_unique<_meta_output_file>();
}

std::string _meta_output_file::format_name() const
{
    return "meta";
}

void _meta_output_file::apply_options(const _config_params&) { }

void _meta_output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller&)
{
    // The XML goes out as formatted text, which sets the stream's state instead of
    // throwing; the state after the flush tells whether it all reached the file.
    image::write_meta_xml(image.get_meta(), out);
    out.flush();
    if (out.fail())
        detail::throw_write_error(QEL_FILE, __LINE__);
}

} // namespace qel::io::meta_output
