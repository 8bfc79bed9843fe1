#include "io/file_streams.h"

#include "io/io_detail.h"
#include "runtime/allocator.h"
#include "runtime/charconv.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include "platform/input_file.h"

#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <new>

namespace qel::io {

namespace {

std::filesystem::path file_name(const std::wstring& path)
{
    // Wide text goes to the file system as UTF-8, never through the locale; the bytes of a name that
    // is no valid UTF-8 go back as they were read.
    return std::filesystem::path(utils::wide_to_file_name(path));
}

} // namespace

_basic_qelifstream::_basic_qelifstream(const std::wstring& path, std::ios_base::openmode mode)
    : std::istream(nullptr)
{
    // Opened through the descriptor the check was made on: a name swapped for a pipe between a
    // look and the open cannot block the reader.
    const nvt::platform::input_file opened = nvt::platform::open_input_file(file_name(path).c_str());
    if (opened.is_open()) {
        // The buffer takes over the descriptor and closes it.
        file_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
            opened.fd, (mode | std::ios_base::in) & ~std::ios_base::out, k_file_stream_buffer);
    } else {
        file_ = std::make_unique<std::filebuf>();
        open_error_ = nvt::platform::input_file_refusal(opened);
    }
    rdbuf(file_.get());
    if (!file_->is_open())
        setstate(std::ios_base::failbit);
}

_basic_qelifstream::~_basic_qelifstream()
{
    file_->close();
}

_basic_qelofstream::_basic_qelofstream(const std::wstring& path)
    : std::ostream(nullptr)
    , buffer_(new char[k_file_stream_buffer])
{
    file_.pubsetbuf(buffer_.get(), static_cast<std::streamsize>(k_file_stream_buffer));
    const bool opened
        = file_.open(file_name(path), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) != nullptr;
    rdbuf(&file_);
    if (!opened)
        setstate(std::ios_base::failbit);
}

_basic_qelofstream::~_basic_qelofstream()
{
    file_.close();
}

void _basic_qelofstream::close()
{
    if (!file_.is_open())
        return;
    if (file_.pubsync() != 0)
        setstate(std::ios_base::badbit);
    if (!file_.close())
        setstate(std::ios_base::failbit);
}

std::string filed_string(const std::wstring& path)
{
    _basic_qelifstream in(path);
    auto fail = [&path](int line) {
        throw_runtime_error(
            QEL_FILE, line, _mformat<char>(detail::translate("Can''t read file ''{0}''")) % utils::wide_to_utf8(path));
    };
    if (in.fail())
        fail(__LINE__);

    constexpr int k_chunk = 1024;
    char* scratch = static_cast<char*>(utils::get_allocator()->alloc(k_chunk));
    if (!scratch)
        throw std::bad_alloc();
    std::string content;
    try {
        for (;;) {
            in.read(scratch, k_chunk);
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            content.append(scratch, static_cast<std::size_t>(got));
        }
    } catch (...) {
        utils::get_allocator()->free(scratch, k_chunk);
        throw;
    }
    utils::get_allocator()->free(scratch, k_chunk);
    // The end of the file stops the loop; a read error must not pass for it.
    if (in.bad())
        fail(__LINE__);
    return content;
}

} // namespace qel::io
