#include "documents/image_processor.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "display/bitmap_image_rgb32.h"
#include "display/historic_image.h"
#include "documents/operations.h"

#include "platform/temp_file.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr char k_file[] = "file";
constexpr char k_format[] = "format";

QString reasonOf(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

[[noreturn]] void throwWriteError(const QString& file, int code)
{
    throw qel::_nvterror_runtime(
        QStringLiteral("Can't write file %1: %2").arg(file, reasonOf(code)).toStdString(), "", "", 0);
}

[[noreturn]] void throwReplaceError(const QString& file, const QString& reason)
{
    throw qel::_nvterror_runtime(
        QStringLiteral("Can't replace existing file %1: %2").arg(file, reason).toStdString(), "", "", 0);
}

// An output stream buffer over a file descriptor that the drivers can seek in (TIFF directories
// and EXR offset tables are written after their data) and that remembers the first failed
// system call, so the caller can say why the file could not be written.
class FdOutputBuffer : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd)
        : fd_(fd)
        , buffer_(1 << 20)
    {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return drain() ? 0 : -1; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::out) || error_ != 0)
            return pos_type(off_type(-1));
        // Asking where we are needs no trip to the disk.
        if (way == std::ios_base::cur && offset == 0)
            return pos_type(position_ + (pptr() - pbase()));
        if (!drain())
            return pos_type(off_type(-1));
        const int whence = way == std::ios_base::beg ? SEEK_SET : way == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (at < 0) {
            error_ = errno;
            return pos_type(off_type(-1));
        }
        position_ = at;
        return pos_type(at);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    bool drain()
    {
        if (error_ != 0)
            return false;
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                error_ = errno;
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
            position_ += written;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

    int fd_;
    std::vector<char> buffer_;
    off_t position_ = 0;
    int error_ = 0;
};

// Removes the temporary file unless it has been renamed over the target.
class TemporaryPath {
public:
    explicit TemporaryPath(QByteArray path)
        : path_(std::move(path))
    {
    }
    ~TemporaryPath()
    {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    void release() { path_.clear(); }

private:
    QByteArray path_;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    /// Closes now and answers close's result.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

} // namespace

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::process_operation(
    HistoricImage* source, HistoricImage** result, OperationUI* group, bool countSteps, ProgressReporter* reporter)
{
    if (reporter == nullptr)
        reporter = ProgressReporter::instance();
    QElapsedTimer timer;
    timer.start();
    traxelonTrace("Begin: ImageProcessor::process_operation()\n{");
    const auto endTrace = [&timer] {
        traxelonTrace("End: ImageProcessor::process_operation() at time %0.2f sec",
            static_cast<double>(timer.elapsed()) / 1000.0);
    };
    try {
        const OperationsList operations = group != nullptr ? group->getOperations() : OperationsList();
        if (countSteps)
            reporter->set_task_count(static_cast<int>(operations.size()));
        if (source == nullptr) {
            endTrace();
            return;
        }
        if (source->is_stored())
            source->restore();
        const qel::image::_internal_image* image = HistoricImage::get_image(source);
        if (image == nullptr)
            throw qel::_nvterror_logic("Assertion 'the state is in memory'", "", "", 0);
        std::unique_ptr<qel::image::_internal_image> clone = image->clone();

        traxelonTrace("OPEARTIONS {");
        const qel::transformation::_transform_driver* driver = NVTCoreLib::instance()->transformDriver();
        for (const OperationLib& operation : operations) {
            traxelonTrace("\t%s", operation.getName().c_str());
            const qel::_config_params parameters = operation.getParameters();
            for (const auto& [key, value] : parameters)
                traxelonTrace("\t\t %s %s", key.c_str(), QString::fromStdWString(value).toUtf8().constData());
            driver->run(operation.getName(), *clone, parameters, reporter->next_task());
        }
        std::unique_ptr<HistoricImage> made = HistoricImage::adopt(std::move(clone), qel::dummy_task_controller, 0);
        traxelonTrace("}");
        if (!reporter->is_cancelled())
            *result = made.release();
        endTrace();
    } catch (const std::bad_alloc&) {
        endTrace();
        throw std::runtime_error(k_out_of_memory_text);
    } catch (const qel::_nvterror& error) {
        endTrace();
        // The display layer reports running out of memory as a core error with the same text.
        if (std::strcmp(error.what(), k_out_of_memory_text) == 0)
            throw std::runtime_error(k_out_of_memory_text);
        throw;
    } catch (const std::exception&) {
        endTrace();
        throw;
    }
}

void ImageProcessor::save(HistoricImage* image, qel::_config_params parameters, ProgressReporter* reporter)
{
    if (reporter == nullptr) {
        reporter = ProgressReporter::instance();
        reporter->reset();
    } else {
        reporter->restart(1); // a task's own cancel request stays
    }
    const qel::image::_internal_image* working = HistoricImage::get_image(image);
    if (working == nullptr)
        throw qel::_nvterror_logic("Assertion 'the state is in memory'", "", "", 0);
    writeImageFile(*working, parameters, reporter->next_task());
}

void ImageProcessor::writeImageFile(
    const qel::image::_generic_image& image, const qel::_config_params& parameters, qel::_task_controller& controller)
{
    QString target = QString::fromStdWString(parameters.get(k_file));
    // "none" asks for no file at all: nothing is created, nothing replaced.
    if (parameters.get_wstring_or(k_format, L"auto") == L"none")
        return;
    // A link is followed: the file it names is replaced, the link stays.
    const QFileInfo info(target);
    if (info.isSymLink() && info.exists())
        target = info.symLinkTarget();

    const QByteArray finalPath = QFile::encodeName(target);

    struct stat old { };
    const bool exists = ::stat(finalPath.constData(), &old) == 0;
    // Never rename a new file over a folder, a device or a pipe.
    if (exists && !S_ISREG(old.st_mode))
        throwReplaceError(target, QStringLiteral("not a regular file"));

    // The new content goes to a name made for this save and created exclusively beside the
    // target: no file of the user's, nor a link planted there, is ever opened or removed.
    const std::filesystem::path targetPath(finalPath.toStdString());
    std::filesystem::path created;
    std::error_code createError;
    FileDescriptor fd(
        nvt::platform::create_unique_file(targetPath.parent_path().empty() ? "." : targetPath.parent_path(),
            targetPath.filename().string() + ".", ".tmp", 0666, created, createError));
    if (fd.get() < 0)
        throwWriteError(target, createError.value());
    const QByteArray tempPath(created.c_str());
    TemporaryPath temporary(tempPath);

    FdOutputBuffer buffer(fd.get());
    {
        std::ostream out(&buffer);
        try {
            qel::io::write_output(image, out, parameters, controller);
        } catch (const qel::_nvterror_runtime&) {
            // The front-end only sees a failed stream; the buffer knows the system's reason.
            if (buffer.error() != 0)
                throwWriteError(target, buffer.error());
            throw;
        }
        if (buffer.error() != 0)
            throwWriteError(target, buffer.error());
    }
    if (exists && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        throwWriteError(target, errno);
    if (::fsync(fd.get()) != 0)
        throwWriteError(target, errno);
    if (fd.close() != 0)
        throwWriteError(target, errno);
    if (::rename(tempPath.constData(), finalPath.constData()) != 0)
        throwReplaceError(target, reasonOf(errno));
    temporary.release();
}
