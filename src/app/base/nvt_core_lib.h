#pragma once
// The GUI's single entry into the imaging core library.

#include "runtime/config_node.h"
#include "transform/transform_driver.h"

#include <QString>

#include <memory>
#include <mutex>

class ImageConverter;

namespace qel::io {
class _input_factories;
}

/// The process-wide facade over the core library. Its first request starts the core and
/// registers every file-format driver (and the transformations once the core offers them);
/// it then hands out the objects through which the GUI reads images and runs
/// transformations, and answers whether a path is a readable image and how big it is.
class NVTCoreLib {
public:
    /// The facade, created on first use: starts the core library, then builds the members.
    /// Exceptions of the start reach the caller and leave no facade, so the next call tries again.
    static NVTCoreLib* instance();
    /// Destroys the facade's members, then shuts the core library down. Does nothing without a facade.
    static void destroyInstance();
    /// Whether a facade exists (no start-up).
    static bool exists();

    virtual ~NVTCoreLib();
    NVTCoreLib(const NVTCoreLib&) = delete;
    NVTCoreLib& operator=(const NVTCoreLib&) = delete;

    /// Fills each requested pointer (null: not wanted) with the member's address.
    void getDrivers(qel::_config_node** inputNode, qel::_config_node** transformNode,
        const qel::io::_input_factories** inputFront, qel::transformation::_transform_driver** transform);
    /// The core's input pool, through which images are opened by probing.
    const qel::io::_input_factories* inputFactories() const;
    /// The driver that runs the named transformations.
    qel::transformation::_transform_driver* transformDriver();

    /// The display conversion, made on first request (then the settings store of the
    /// application is in place) and kept until the facade goes. Defined with the conversion
    /// itself (display/image_converter.cpp), the floor that knows its type.
    ImageConverter* imageConverter();

    /// True when the file-type table knows a format for the path's suffix. The file is not
    /// opened. Never throws. Defined with the table (preferences/file_type.cpp).
    static bool isSupportedInputFile(const QString& path);
    /// The brightness of the monitor profile's white: the linear brightness B of the profile's
    /// media white in the colour model's Qoz coordinates (reference brightness -1). The
    /// profile is the display's (ImageConverter::openMonitorProfile: the configured one, else
    /// the system's, else the core's sRGB); one that exists but cannot be used gives way to
    /// the core's sRGB, as it does for the display itself. A D65 white gives about 1.4162, the
    /// D50 white of a version 4 profile about 1.3128.
    /// Defined with the display conversion (display/image_converter.cpp).
    float monitorWhiteLevel();
    /// Reads the image's size from its header without decoding pixels. The outputs are
    /// written only when the file yields its size. The core's errors ("Input file is of
    /// unknown format", unreadable files) pass to the caller.
    void imageSize(const QString& path, int& width, int& height);

private:
    NVTCoreLib();

    qel::_config_node inputNode_;
    qel::_config_node transformNode_;
    qel::transformation::_transform_driver transformDriver_;
    std::once_flag imageConverterOnce_;
    // Shared, so the facade can own it without knowing its type.
    std::shared_ptr<ImageConverter> imageConverter_;
};

/// Starts the core library with everything the application needs: the runtime, then the
/// file-format drivers with the Qoz format leading the pools. The one place that knows the
/// core's start sequence.
void startCoreLibrary();
