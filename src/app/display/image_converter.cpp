/*
 * Converts pictures and colours from the qoz working space into the monitor's colours. The
 * conversion in force is a const DisplayTransform that is replaced, not edited: setProfile,
 * setHighlight and setRange take writerMutex_, derive a new one from current() and hand it to
 * publish, while readers take their own share under the briefly held stateMutex_ and keep it
 * through later changes. Other methods find, check and read ICC profile files and remember the
 * choice in QSettings; putting a saved choice into force takes a separate call to setProfile.
 */
#include "display/image_converter.h"

#include "base/input_file.h"
#include "base/nvt_core_lib.h"

#include "display/bitmap_image_rgb32.h"
#include "display/system_profile_source.h"

#include "color/color.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace {

// 67108864 bytes. readProfileData tests it against the reported size and again against what was
// read.
constexpr qint64 k_max_profile_bytes = qint64 { 64 } << 20;

// Noise level of the swatch image: the value the swatches were always made with.
constexpr float k_swatch_bnoise = 0.25494695f;

const wchar_t* intentWord(int intent)
{
    switch (intent) {
    case 1:
        return L"relative";
    case 2:
        return L"saturation";
    case 3:
        return L"absolute";
    default:
        return L"perceptual";
    }
}

std::mutex g_sourceMutex;
std::shared_ptr<const SystemProfileSource> g_source;

bool sameHighlight(float a, float b)
{
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

} // namespace

ImageConverter::ImageConverter()
    : ImageConverter(0)
{
}

// Both paths fill current_, and the other methods rely on it being non-null. An intent outside 0
// to 3 becomes 0, perceptual. The pair of -FLT_MAX is the same unset range that resetRange writes.
ImageConverter::ImageConverter(int intent)
    : intent_(intent >= 0 && intent <= 3 ? intent : 0)
{
    const std::pair<float, float> unset { -FLT_MAX, -FLT_MAX };
    try {
        publish(build(*openMonitorProfile(), 0.f, unset));
    } catch (const std::exception& error) {
        // An existing but unusable profile: the display still has to show something.
        loadError_ = QString::fromUtf8(error.what());
        publish(build(*qel::color::_colorspace_sRGB::create(true), 0.f, unset));
    }
}

ImageConverter::~ImageConverter() = default;

// Makes a transform without publishing it, so transformAt can use it for one-off conversions. The
// monitor space is cloned because set_highlight changes it, and the space passed in may belong to
// the transform in use.
std::shared_ptr<const DisplayTransform> ImageConverter::build(
    const qel::color::_colorspace& monitor, float highlight, std::pair<float, float> range) const
{
    auto target = monitor.clone();
    target->set_highlight(highlight);
    qel::_config_params params;
    params.set_wstring(qel::cmss::k_param_intent, intentWord(intent_));
    const auto qoz = qel::color::_colorspace_qoz::create();
    auto next = std::make_shared<DisplayTransform>();
    next->converter = std::make_shared<const qel::cmss::_converter>(*qoz, *target, params);
    next->highlight = highlight;
    next->range = range;
    return next;
}

// A caller that builds `next` from current() must hold writerMutex_ from that read to this call,
// or a change published in between would be lost.
void ImageConverter::publish(std::shared_ptr<const DisplayTransform> next)
{
    std::shared_ptr<const DisplayTransform> old;
    {
        std::lock_guard lock(stateMutex_);
        old = std::move(current_);
        current_ = std::move(next);
    }
    // `old` goes here, outside the lock; conversions still using it keep their own share.
}

std::shared_ptr<const DisplayTransform> ImageConverter::current() const
{
    std::lock_guard lock(stateMutex_);
    return current_;
}

// Tests the file before taking the lock, then reads it again under the lock and carries the
// present highlight and range over.
bool ImageConverter::setProfile(const QString& path)
{
    if (!isValidProfile(path))
        return false;
    std::lock_guard writer(writerMutex_);
    try {
        const auto monitor = qel::color::_colorspace_ICC::create(readProfileData(path));
        const auto now = current();
        publish(build(*monitor, now->highlight, now->range));
    } catch (const std::exception&) {
        // The file changed between the test and the load: keep the transform.
        return false;
    }
    return true;
}

void ImageConverter::setHighlight(float ev)
{
    std::lock_guard writer(writerMutex_);
    const auto now = current();
    if (sameHighlight(now->highlight, ev))
        return;
    // to() still carries the old highlight, which build overwrites in its clone.
    publish(build(now->converter->to(), ev, now->range));
}

float ImageConverter::highlight() const
{
    return current()->highlight;
}

std::shared_ptr<const qel::cmss::_converter> ImageConverter::converter() const
{
    return current()->converter;
}

std::shared_ptr<const DisplayTransform> ImageConverter::transformAt(float ev) const
{
    const auto now = current();
    if (sameHighlight(now->highlight, ev))
        return now;
    return build(now->converter->to(), ev, now->range);
}

std::shared_ptr<const DisplayTransform> ImageConverter::srgbTransformAt(float ev) const
{
    const QByteArray profile = bundledSrgbProfile();
    // Built from pointer and size, since profile data can contain zero bytes, at which a plain C
    // string would end.
    const auto srgb
        = qel::color::_colorspace_ICC::create(std::string(profile.constData(), std::size_t(profile.size())));
    return build(*srgb, ev, current()->range);
}

QString ImageConverter::loadError() const
{
    std::lock_guard lock(stateMutex_);
    return loadError_;
}

void ImageConverter::setRange(float first, float second)
{
    std::lock_guard writer(writerMutex_);
    const auto now = current();
    // The copy shares the existing converter, because the range is not an input to it, so nothing
    // has to be built again.
    auto next = std::make_shared<DisplayTransform>(*now);
    next->range = { first, second };
    publish(std::move(next));
}

std::pair<float, float> ImageConverter::getRange() const
{
    return current()->range;
}

void ImageConverter::resetRange()
{
    setRange(-FLT_MAX, -FLT_MAX);
}

std::unique_ptr<BitmapImageRgb32> ImageConverter::convertImage(const qel::image::_generic_image& image) const
{
    // One snapshot supplies both the bitmap's colour space and the converter, so the two match
    // even if another thread publishes meanwhile.
    const auto now = current();
    const auto& meta = image.get_meta();
    auto bitmap = BitmapImageRgb32::create(
        meta.get_width(), meta.get_height(), now->converter->to(), BitmapImageRgb32::k_order_bgr);
    now->converter->convert(image, *bitmap, qel::dummy_task_controller, qel::_config_params());
    return bitmap;
}

// Sends a 2 × 2 picture of one colour through convertImage and reads one pixel, so swatches and
// pictures share the same transform. Two colours with equal chroma but different brightness give
// the same swatch.
QColor ImageConverter::convertColor(const qel::color::_color& color) const
{
    // Only the chroma counts: the swatch shows it at brightness b = 1.
    qel::color::_color qoz(qel::color::ccs_qoz, 0.f, 0.f, 0.f);
    qel::color::convert(color, qoz, -1.0f);
    qel::image::_internal_image image(2, 2, k_swatch_bnoise);
    auto fill
        = [](qel::_channel<float>& plane, float value) { std::fill(plane.data(), plane.data() + plane.size(), value); };
    fill(image.chnb(), 1.0f);
    fill(image.chne(), qoz.c1);
    fill(image.chnf(), qoz.c2);
    const auto bitmap = convertImage(image);
    unsigned char r = 0, g = 0, b = 0;
    bitmap->getPixel(0, 0, r, g, b);
    return QColor(r, g, b, 255);
}

QString ImageConverter::getSystemProfilePath()
{
    return resolveSystemProfilePath(*systemProfileSource());
}

// A saved path counts only while its file exists. It is not erased otherwise, so it takes effect
// again once the file is back.
QString ImageConverter::getProfilePath()
{
    const QString stored = QSettings().value(QLatin1String(k_settings_icc_profile)).toString();
    if (!stored.isEmpty() && QFileInfo::exists(stored))
        return stored;
    return getSystemProfilePath();
}

void ImageConverter::setProfilePath(const QString& path)
{
    QSettings().setValue(QLatin1String(k_settings_icc_profile), path);
}

void ImageConverter::saveProfileSettings(const QString& path, const QVariant& list)
{
    QSettings settings;
    settings.setValue(QLatin1String(k_settings_icc_profile_list), list);
    settings.setValue(QLatin1String(k_settings_icc_profile), path);
}

QStringList ImageConverter::getProfileList()
{
    return QSettings().value(QLatin1String(k_settings_icc_profile_list)).toStringList();
}

void ImageConverter::clearProfileList()
{
    QSettings().setValue(QLatin1String(k_settings_icc_profile_list), QStringList());
}

std::string ImageConverter::readProfileData(const QString& path)
{
    QFile file;
    if (path.isEmpty() || !openInputFile(file, path))
        throw std::runtime_error("Can't open profile data file");
    const qint64 size = file.size();
    if (size > k_max_profile_bytes)
        throw std::runtime_error("Profile data file is too large");
    std::string bytes;
    char block[1024];
    for (;;) {
        // Takes up to 1024 bytes a turn: a 2500-byte file can come as 1024, 1024 and 452, then 0
        // ends the loop. A negative count is a read error.
        const qint64 got = file.read(block, sizeof block);
        if (got < 0)
            throw std::runtime_error("Can't read profile data file");
        if (got == 0)
            break;
        // The size may grow while reading (a file still being written, a device).
        if (static_cast<qint64>(bytes.size()) + got > k_max_profile_bytes)
            throw std::runtime_error("Profile data file is too large");
        bytes.append(block, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string ImageConverter::readSystemProfileData()
{
    return readProfileData(getSystemProfilePath());
}

// A path that leads nowhere falls back to sRGB, but a file that exists and cannot be read or
// parsed throws; the constructor and monitorWhiteLevel catch that.
std::unique_ptr<qel::color::_colorspace> ImageConverter::openMonitorProfile()
{
    const QString path = getProfilePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return qel::color::_colorspace_sRGB::create(true);
    return qel::color::_colorspace_ICC::create(readProfileData(path));
}

bool ImageConverter::isValidProfile(const QString& path)
{
    try {
        const auto candidate = qel::color::_colorspace_ICC::create(readProfileData(path));
        // A display bitmap has three colour channels; grey, CMYK and n-colour profiles
        // cannot be a monitor's.
        if (candidate->datacount() != 3)
            return false;
        const auto qoz = qel::color::_colorspace_qoz::create();
        // Parsing alone does not prove that a profile can be a conversion target, so a converter
        // is built and one pixel is pushed through it.
        const qel::cmss::_converter test(*qoz, *candidate, qel::_config_params());
        qel::image::_internal_image pixel(1, 1, 1.0f);
        auto bitmap = BitmapImageRgb32::create(1, 1, *candidate, BitmapImageRgb32::k_order_bgr);
        test.convert(pixel, *bitmap, qel::dummy_task_controller, qel::_config_params());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString ImageConverter::browseProfile(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QCoreApplication::translate("ImageConverter", "Open ICC profile"),
        QFileInfo(getProfilePath()).absolutePath(),
        QCoreApplication::translate("ImageConverter", "ICC profiles (*.icc *.icm);;All Files (*.*)"));
}

// Returns true only when the saved profile was changed; loading it is left to the caller. With A
// last seen and A chosen, a new system profile B is saved as the choice. With an existing C
// chosen, only the last seen path becomes B and the result is false.
bool ImageConverter::followSystemProfile()
{
    const QString system = getSystemProfilePath();
    QSettings settings;
    const QString lastSeen = settings.value(QLatin1String(k_settings_icc_last_system_profile)).toString();
    // The contains test tells a first run from a stored empty path, as both read back as an empty
    // string.
    if (system == lastSeen && settings.contains(QLatin1String(k_settings_icc_last_system_profile)))
        return false;
    settings.setValue(QLatin1String(k_settings_icc_last_system_profile), system);
    const QString chosen = settings.value(QLatin1String(k_settings_icc_profile)).toString();
    // lastSeen was read before the setting was overwritten above, so it still names the previous
    // system profile.
    const bool follows = chosen.isEmpty() || !QFileInfo::exists(chosen) || chosen == lastSeen;
    if (!follows || chosen == system)
        return false;
    settings.setValue(QLatin1String(k_settings_icc_profile), system);
    return true;
}

// A null source makes the next systemProfileSource call create the default one.
void ImageConverter::setSystemProfileSource(std::shared_ptr<const SystemProfileSource> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

std::shared_ptr<const SystemProfileSource> ImageConverter::systemProfileSource()
{
    std::lock_guard lock(g_sourceMutex);
    if (!g_source)
        g_source = makeDefaultSystemProfileSource();
    return g_source;
}

// The facade owns the display conversion; it is made here, where its type is known.
ImageConverter* NVTCoreLib::imageConverter()
{
    // Concurrent first callers wait for one construction; if it throws, the flag stays unset and
    // the next call tries again.
    std::call_once(imageConverterOnce_, [this] { imageConverter_ = std::make_shared<ImageConverter>(); });
    return imageConverter_.get();
}

// Opens the profile afresh from the saved path instead of asking current(), so the result follows
// the settings even if that profile was not loaded through setProfile.
float NVTCoreLib::monitorWhiteLevel()
{
    std::unique_ptr<qel::color::_colorspace> monitor;
    try {
        monitor = ImageConverter::openMonitorProfile();
    } catch (const std::exception&) {
        // A profile that exists but cannot be used: the display converts to the core's sRGB
        // instead (see the constructor), and so this is that white.
        monitor = qel::color::_colorspace_sRGB::create(true);
    }
    return qel::color::_Qoz(monitor->get_white(), -1.f).c0;
}
