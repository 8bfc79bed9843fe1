#include "io/front_end.h"

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/read_failure.h"
#include "runtime/charconv.h"
#include "runtime/logger.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include "platform/file_replacement.h"

#include <cstdint>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

namespace qel::io {

namespace {

constexpr char k_format[] = "format";
constexpr char k_file[] = "file";
constexpr char k_original[] = "original";

// "<head> <key> <value>..." with every parameter in key order, values as UTF-8.
std::string log_line(const char* head, const std::string& format_name, const _config_params& params)
{
    std::string line = (_mformat<char>(head) % format_name).str();
    for (const auto& [key, value] : params)
        line += (_mformat<char>(" {0} {1}") % key % utils::wide_to_utf8(value)).str();
    return line;
}

std::string requested_format(const _config_params& params)
{
    return utils::wide_to_utf8(params.get_wstring_or(k_format, L"auto"));
}

// Chooses, logs and configures the output driver; null for "none". Nothing is opened or
// written here, so a failure leaves every file as it was.
std::unique_ptr<_output_file_itf> prepare_output(const image::_generic_image& image, const _config_params& params)
{
    std::string format = requested_format(params);
    if (format == "none")
        return nullptr;
    if (format == "auto")
        format = output_format_from_file_name(params.get_wstring_or(k_file, std::wstring()));
    const bool original = params.get_bool_or(k_original, false);
    std::unique_ptr<_output_file_itf> file = output_factories().create(format, image.get_meta(), original);
    const std::string name = file->format_name();
    utils::logger::log(log_line("output ({0})", name, params));
    file->apply_options(params.subset(name));
    return file;
}

std::filesystem::path to_path(const std::wstring& path)
{
    // Wide text goes to the file system as UTF-8, never through the locale; the bytes of a name that
    // is no valid UTF-8 go back as they were read.
    return std::filesystem::path(utils::wide_to_file_name(path));
}

// A save's failure that already names the file and the reason.
class _save_error : public _nvterror_runtime {
public:
    using _nvterror_runtime::_nvterror_runtime;
};

std::string utf8_of(const std::filesystem::path& file)
{
    const std::u8string text = file.u8string();
    return std::string(text.begin(), text.end());
}

// "Can't write file <file>: <reason>" or "Can't replace existing file <file>: <reason>", with
// the system's reason for the failure.
[[noreturn]] void throw_save_error(const nvt::platform::replace_failure& failure, int line)
{
    const std::string reason = failure.reason == nvt::platform::replace_errc::not_regular_file
        ? detail::translate("not a regular file")
        : failure.reason.message();
    const char* text = failure.what == nvt::platform::replace_failure::step::replace
        ? "Can''t replace existing file {0}: {1}"
        : "Can''t write file {0}: {1}";
    throw _save_error((_mformat<char>(detail::translate(text)) % utf8_of(failure.file) % reason).str(), std::string(),
        QEL_FILE, line);
}

// "Can't write file <file>: <the error's message>", of the error's kind (a refused option stays a
// bad argument), with its detail.
[[noreturn]] void throw_named_save_error(const std::filesystem::path& file, const std::exception& error, int line)
{
    const std::string message
        = (_mformat<char>(detail::translate("Can''t write file {0}: {1}")) % utf8_of(file) % error.what()).str();
    const auto* failure = dynamic_cast<const _nvterror*>(&error);
    const std::string detail = failure != nullptr ? failure->detail() : std::string();
    if (dynamic_cast<const _nvterror_bad_argument*>(&error) != nullptr)
        throw _nvterror_bad_argument(message, detail, QEL_FILE, line);
    throw _nvterror_runtime(message, detail, QEL_FILE, line);
}

} // namespace

_config_node& describe_input(_config_node& node)
{
    input_factories().describe_option(node);
    node.add_string_parameter(k_file, detail::translate("input file name"), std::wstring());
    node.add_string_parameter(k_format, detail::translate("explicit input driver name or 'auto'"), L"auto");
    return node;
}

namespace {

constexpr char k_qoz[] = "qoz";

// Whether "file" names a Qoz file (its extension, in any case, is "qoz") and a Qoz reader
// is registered.
bool named_as_qoz(const _config_params& params)
{
    const std::wstring file = params.get_wstring_or(k_file, std::wstring());
    const std::size_t dot = file.rfind(L'.');
    const std::size_t slash = file.find_last_of(L"/\\");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return false;
    std::wstring extension = file.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return extension == L"qoz" && common_driver::find_subdriver(input_factories().subdrivers(), k_qoz) != nullptr;
}

// Whether the stream starts like a TIFF container: a byte order mark ("II" or "MM") followed,
// in that order, by 42 (classic TIFF) or 43 (BigTIFF). Leaves the stream at its start.
bool starts_like_tiff(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::beg);
    unsigned char head[4] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const bool complete = in.gcount() == sizeof head;
    in.clear();
    in.seekg(0, std::ios::beg);
    if (!complete)
        return false;
    unsigned magic = 0;
    if (head[0] == 'I' && head[1] == 'I')
        magic = head[2] | (unsigned { head[3] } << 8);
    else if (head[0] == 'M' && head[1] == 'M')
        magic = (unsigned { head[2] } << 8) | head[3];
    return magic == 42 || magic == 43;
}

// Whether open_input gives the stream to the Qoz reader alone.
bool read_as_qoz_only(const std::string& format, const _config_params& params, std::istream& in)
{
    return format == "auto" && named_as_qoz(params) && starts_like_tiff(in);
}

// Runs `step`, then tells a failed read of `in` as such, whether `step` failed or not.
template <class F> auto read_checked(std::istream& in, const std::wstring& name, F&& step)
{
    try {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            throw_if_read_failed(in, name, QEL_FILE, __LINE__);
        } else {
            auto result = step();
            throw_if_read_failed(in, name, QEL_FILE, __LINE__);
            return result;
        }
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw_if_read_failed(in, name, QEL_FILE, __LINE__);
        throw;
    }
}

// An opened input file whose failures are told as failed reads when the stream's buffer says
// the system failed a read: a reader sees such a read as data that stop, and would call a good
// file on a failing disk truncated or damaged. A read that failed while a reader still made a
// picture of the file fails the picture too, as its data are not all the file's.
class _read_checked_file : public _input_file_itf, public _row_band_source {
public:
    _read_checked_file(std::unique_ptr<_input_file_itf> file, std::istream& in, std::wstring name)
        : file_(std::move(file))
        , in_(in)
        , name_(std::move(name))
    {
    }

    std::string format_name() const override { return file_->format_name(); }
    void apply_options(const _config_params& options) override
    {
        read_checked(in_, name_, [&] { file_->apply_options(options); });
    }
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override
    {
        return read_checked(in_, name_, [&] { return file_->open_image(progress); });
    }
    std::unique_ptr<image::_generic_image_meta> get_meta() override
    {
        return read_checked(in_, name_, [&] { return file_->get_meta(); });
    }
    _row_band_source* row_band_source() override { return file_->row_band_source() != nullptr ? this : nullptr; }
    std::unique_ptr<image::_internal_image> load_in_bands(_task_controller& progress) override
    {
        return read_checked(in_, name_, [&] { return file_->row_band_source()->load_in_bands(progress); });
    }

private:
    std::unique_ptr<_input_file_itf> file_;
    std::istream& in_;
    std::wstring name_;
};

} // namespace

std::string input_driver_for(const _config_params& params, std::istream& in)
{
    const std::string format = requested_format(params);
    if (read_as_qoz_only(format, params, in))
        return k_qoz;
    if (format == "auto")
        return input_factories().claimant(in);
    const common_driver::_common_subdriver* found
        = common_driver::find_subdriver(input_factories().subdrivers(), format);
    return found != nullptr ? found->describe().name() : std::string();
}

std::unique_ptr<_input_file_itf> open_input(const _config_params& params, std::istream& in)
{
    const std::wstring file_name = params.get_wstring_or(k_file, std::wstring());
    const std::string format = requested_format(params);
    std::unique_ptr<_input_file_itf> file = read_checked(in, file_name, [&] {
        if (read_as_qoz_only(format, params, in)) {
            // A Qoz file is a TIFF whose first image is its 8-bit preview. One whose Qoz
            // structure is damaged beyond what probing recognises must not open as that
            // preview: a TIFF named as Qoz is read by the Qoz reader only, and its reason for
            // refusing the file is the answer. Any other content is read as what it is.
            return input_factories().open_named(k_qoz, in);
        }
        return format == "auto" ? input_factories().open_auto(in) : input_factories().open_named(format, in);
    });
    file = std::make_unique<_read_checked_file>(std::move(file), in, file_name);
    const std::string name = file->format_name();
    utils::logger::log(log_line("input ({0})", name, params));
    file->apply_options(params.subset(name));
    return file;
}

std::unique_ptr<image::_internal_image> load_internal_image(
    _task_controller& progress, const _config_params& params, std::istream& in)
{
    const std::unique_ptr<_input_file_itf> file = open_input(params, in);
    // A file that converts band by band while it decodes does the whole load itself.
    if (_row_band_source* bands = file->row_band_source()) {
        if (std::unique_ptr<image::_internal_image> result = bands->load_in_bands(progress))
            return result;
    }

    std::unique_ptr<image::_generic_image> decoded;
    {
        _task_controller_scaled decoding(progress, 0.0, 0.5);
        decoded = file->open_image(decoding);
    }
    // A working image needs no conversion: the planes are handed over bit for bit, with
    // the whole meta the driver read.
    if (auto* working = dynamic_cast<image::_internal_image*>(decoded.get())) {
        decoded.release();
        std::unique_ptr<image::_internal_image> result(working);
        progress.set_progress(1.f);
        return result;
    }
    // The planes are made once the pixels they are made for have decoded.
    const image::_generic_image_meta& meta = decoded->get_meta();
    auto working_meta = std::make_unique<image::_internal_image_meta>(meta.get_width(), meta.get_height(), -30.f);
    meta.copy_extra_to(*working_meta);
    // The mark of a picture saved with its tone applied belongs to these pixels (it is not
    // inherited further).
    if (image::is_tone_applied(meta))
        image::set_tone_applied(*working_meta);
    auto result = std::make_unique<image::_internal_image>(std::move(working_meta));
    {
        _task_controller_scaled converting(progress, 0.5, 1.0);
        convert_image(*decoded, *result, converting, _config_params());
    }
    return result;
}

void write_output(
    const image::_generic_image& image, std::ostream& out, const _config_params& params, _task_controller& progress)
{
    const std::unique_ptr<_output_file_itf> file = prepare_output(image, params);
    if (!file)
        return;
    file->write(image, out, progress);
    // Drivers that write formatted text leave failures in the stream's state, and the
    // last buffered bytes only meet the disk here.
    out.flush();
    if (out.fail())
        detail::throw_write_error(QEL_FILE, __LINE__);
}

void write_output_file(const image::_generic_image& image, const _config_params& params, _task_controller& progress)
{
    const std::wstring target = params.get(k_file);
    nvt::platform::file_replacement replacement(k_file_stream_buffer);
    try {
        const std::unique_ptr<_output_file_itf> file = prepare_output(image, params);
        if (!file)
            return;

        nvt::platform::replace_failure failure;
        if (!replacement.begin(to_path(target), failure))
            throw_save_error(failure, __LINE__);
        {
            std::ostream out(&replacement.buffer());
            try {
                file->write(image, out, progress);
                // Drivers that write formatted text leave failures in the stream's state.
                out.flush();
                if (out.fail())
                    detail::throw_write_error(QEL_FILE, __LINE__);
            } catch (const _nvterror_cancelled&) {
                throw;
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // The driver only sees a failed stream; the buffer knows the system's reason.
                if (const std::error_code error = replacement.write_error()) {
                    failure = { nvt::platform::replace_failure::step::write, replacement.file(), error };
                    throw_save_error(failure, __LINE__);
                }
                throw;
            }
        }
        if (!replacement.commit(failure))
            throw_save_error(failure, __LINE__);
    } catch (const _save_error&) {
        throw;
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        // Whatever stopped the save (an unknown format, a refused option, the driver's own
        // error) is said with the file it was for.
        const std::filesystem::path file = replacement.file().empty() ? to_path(target) : replacement.file();
        throw_named_save_error(file, error, __LINE__);
    }
}

std::string output_format_from_file_name(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        QEL_THROW_RUNTIME(detail::translate("Can't guess output format from filename"));
    std::wstring extension = path.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return utils::wide_to_utf8(extension);
}

} // namespace qel::io
