#pragma once
// Fast readers that give a thumbnail record its picture without decoding the full image: the
// preview a core input driver left in the metadata, the preview every Qoz file keeps in its
// first directory, and a nearest-neighbour sample of a striped RGB TIFF.

#include "runtime/meta/generic_image_meta.h"

#include <QImage>
#include <QString>

/// The three thumbnail readers. They touch only the file they read and their own buffers, so
/// any thread may call them; failures answer false or a null image.
class ThumbnailReader {
public:
    /// Longer side of a sampled TIFF thumbnail, in pixels.
    static constexpr int k_sampled_side = 150;
    /// Largest preview side accepted from a Qoz file (the writer stores at most 256).
    static constexpr quint32 k_max_preview_side = 1024;

    /// The "Thumbnail" object tag of the meta ("rgb24" bitmap) as an RGB32 image; a null
    /// image when the tag holds no three-channel bitmap. Throws the core's error when the
    /// meta has no "Thumbnail" tag.
    static QImage thumbnailFromMeta(const qel::image::_generic_image_meta& meta);

    /// Reads the 8-bit RGB preview of a Qoz file's first directory (either byte order) and
    /// checks that it has exactly the preview layout the Qoz writer produces. True and `out`
    /// replaced on success; false and `out` untouched on failure, with the reason in `error`
    /// when given ("Input file is not a valid Qoz file", "Thumbnail is corrupted", "Invalid
    /// Qoz file", "Can't read data. File too short?").
    static bool readEmbeddedThumbnail(const QString& path, QImage& out, QString* error = nullptr);

    /// Samples a striped, contiguous, non-JPEG RGB TIFF of 8 or 16 bits or 32-bit float down
    /// to at most 150 pixels on the longer side (width a multiple of 4). True and `out`
    /// replaced on success; false and `out` untouched otherwise.
    static bool readSampledTiff(const QString& path, QImage& out);
};
