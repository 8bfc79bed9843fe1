/*
 * Opens file_ in the constructor body, after buffer_ and stream_ were already built over the still
 * closed file.
 */
#include "display/picture_file_stream.h"
#include "base/input_file.h"
#include "runtime/nvterror.h"

PictureFileStream::PictureFileStream(const QString& path)
{
    QString reason;
    if (!openInputFile(file_, path, &reason))
        throw qel::_nvterror_runtime("Can't open file " + path.toStdString(), reason.toStdString(), "", 0);
}
