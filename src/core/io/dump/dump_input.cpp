#include "io/dump/dump_input.h"

#include "image/internal_dump.h"
#include "image/internal_image.h"
#include "io/io_detail.h"

#include <cstring>
#include <exception>

namespace qel::io::dump_input {

namespace {

constexpr char k_name[] = "bin";

} // namespace

_config_node _input_dump_factory::describe() const
{
    return _config_node(k_name, detail::translate("Input driver for internal image dump"));
}

bool _input_dump_factory::probe(std::istream& in) const
{
    try {
        // Bytes the stream does not deliver keep their '0', which no signature accepts.
        char signature[4] = { '0', '0', '0', '0' };
        in.read(signature, sizeof signature);
        if (in.fail())
            return false;
        // "0123" is the signature with its bytes in the other order; files with it are
        // claimed here and refused by the dump reader.
        return std::memcmp(signature, "3210", 4) == 0 || std::memcmp(signature, "0123", 4) == 0;
    } catch (const std::exception&) {
        return false; // a stream that throws on failure
    }
}

std::unique_ptr<_input_file_itf> _input_dump_factory::create(std::istream& in) const
{
    if (!probe(in))
        QEL_THROW_RUNTIME(detail::translate("Not image dump file"));
    return std::make_unique<_input_dump_file>(in);
}

_input_dump_file::_input_dump_file(std::istream& in)
    : in_(in)
{
}

std::string _input_dump_file::format_name() const
{
    return k_name;
}

void _input_dump_file::apply_options(const _config_params&) { }

std::unique_ptr<image::_generic_image> _input_dump_file::open_image(_task_controller&)
{
    // Each read starts again from the top; an earlier failed read must not stop it.
    in_.clear();
    return image::_internal_image::read_dump(in_);
}

std::unique_ptr<image::_generic_image_meta> _input_dump_file::get_meta()
{
    in_.clear();
    return image::read_dump_header(in_);
}

} // namespace qel::io::dump_input
