#pragma once
// The display conversion: from the working space qoz into the monitor's ICC profile, and
// the static helpers that find, read, choose and remember the monitor profile.
//
// Every display transform is an immutable snapshot (the core converter, the highlight it
// was built with and the range the bitmaps record). A conversion takes the current
// snapshot and keeps it alive for its whole run, so setProfile and setHighlight on one
// thread never pull a transform from under a conversion on another.

#include "cmss/converter.h"
#include "color/color.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

class BitmapImageRgb32;
class QWidget;
class SystemProfileSource;

namespace qel::color {
class _colorspace;
}

/// Settings key of the monitor profile path (text, empty by default).
inline constexpr char k_settings_icc_profile[] = "Settings/ICC Profile";
/// Settings key of the profiles the user has chosen before (string list).
inline constexpr char k_settings_icc_profile_list[] = "ICC Profiles/ICCProfilesList";
/// Settings key that remembers the system profile path last seen (text): the profile
/// watcher and start-up compare with it to tell a change of the system profile.
inline constexpr char k_settings_icc_last_system_profile[] = "ICC Profiles/LastSystemProfile";

/// One display transform and the display settings it was made with. Immutable.
struct DisplayTransform {
    /// From the qoz working space to the monitor profile (destination colour space `to()`,
    /// whose highlight is `highlight`). Never null.
    std::shared_ptr<const qel::cmss::_converter> converter;
    /// The highlight in EV the monitor descriptor was given.
    float highlight = 0.f;
    /// The range pair the bitmaps made through it record; -FLT_MAX means unset.
    std::pair<float, float> range;
};

/// The process's display conversion (one instance, owned by the core-library facade).
/// Thread-safe: any thread may convert while another changes profile, highlight or range.
class ImageConverter {
public:
    /// Highlight 0, range unset, perceptual; the transform from openMonitorProfile(). When
    /// the configured profile exists but cannot be read or used, the sRGB descriptor serves
    /// instead (the display must work) and loadError() tells why.
    ImageConverter();
    /// As above with a rendering intent: 0 perceptual, 1 relative, 2 saturation,
    /// 3 absolute; any other value is perceptual.
    explicit ImageConverter(int intent);
    virtual ~ImageConverter();
    ImageConverter(const ImageConverter&) = delete;
    ImageConverter& operator=(const ImageConverter&) = delete;

    /// When isValidProfile(path) holds, makes that profile the monitor profile (the highlight
    /// stays) and answers true; otherwise answers false and changes nothing. The path is not
    /// written to the settings.
    bool setProfile(const QString& path);
    /// Rebuilds the transform for a new highlight (EV) when it differs from the current one
    /// (NaN always differs); the monitor profile stays.
    void setHighlight(float ev);
    /// The current highlight in EV.
    float highlight() const;
    /// The current transform; shared, so it stays valid while the caller converts.
    std::shared_ptr<const qel::cmss::_converter> converter() const;
    /// The current transform with the highlight and range it goes with, taken together.
    std::shared_ptr<const DisplayTransform> current() const;
    /// A private transform to the current monitor profile at `ev`, shared with nobody and
    /// leaving the converter's own state alone (for work that needs another highlight).
    std::shared_ptr<const DisplayTransform> transformAt(float ev) const;
    /// A private transform as transformAt(), into sRGB (the profile bundledSrgbProfile() gives)
    /// instead of the monitor profile: for pictures that leave the program without a profile
    /// every reader honours.
    std::shared_ptr<const DisplayTransform> srgbTransformAt(float ev) const;
    /// The rendering intent, 0 to 3.
    int intent() const { return intent_; }
    /// Why the constructor fell back to sRGB; empty when it did not.
    QString loadError() const;

    /// The whole image converted into a new display bitmap (pixel order 1, B, G, R, 0) of the
    /// same size in the transform's destination colour space. Core errors pass through.
    std::unique_ptr<BitmapImageRgb32> convertImage(const qel::image::_generic_image& image) const;
    /// A display swatch for the chroma of `color` (brightness ignored), alpha 255.
    QColor convertColor(const qel::color::_color& color) const;

    /// Stores the range pair that the bitmaps made from now on record.
    void setRange(float first, float second);
    /// The stored range pair.
    std::pair<float, float> getRange() const;
    /// Sets both limits to -FLT_MAX (unset).
    void resetRange();

    /// The system's monitor profile path (see system_profile_source.h): the display's own
    /// profile first, a standard sRGB profile second, the bundled sRGB profile last.
    static QString getSystemProfilePath();
    /// "Settings/ICC Profile" when that names an existing file, else getSystemProfilePath().
    static QString getProfilePath();
    /// Writes "Settings/ICC Profile".
    static void setProfilePath(const QString& path);
    /// Writes "ICC Profiles/ICCProfilesList" = list, then "Settings/ICC Profile" = path.
    static void saveProfileSettings(const QString& path, const QVariant& list);
    /// "ICC Profiles/ICCProfilesList".
    static QStringList getProfileList();
    /// Stores an empty list under "ICC Profiles/ICCProfilesList".
    static void clearProfileList();
    /// The whole file (any UTF-8 path, also ":/" resources). Throws std::runtime_error "Can't
    /// open profile data file" when it cannot be opened, "Profile data file is too large" above
    /// 64 MiB (checked before reading), "Can't read profile data file" on a read error.
    static std::string readProfileData(const QString& path);
    /// readProfileData(getSystemProfilePath()).
    static std::string readSystemProfileData();
    /// A new descriptor of the monitor profile: an ICC descriptor of getProfilePath()'s file
    /// when it exists, else the core's sRGB descriptor (with its gamma). Errors of an
    /// existing file pass to the caller.
    static std::unique_ptr<qel::color::_colorspace> openMonitorProfile();
    /// True when the file can be read and a test conversion from qoz into it succeeds (a
    /// profile of three channels that the colour engine can use). Never throws.
    static bool isValidProfile(const QString& path);
    /// Follows a change of the system profile without overriding the user's choice: when
    /// getSystemProfilePath() differs from the one last seen ("ICC Profiles/LastSystemProfile"),
    /// it is remembered, and "Settings/ICC Profile" takes it if the user follows the system
    /// profile (the setting is empty, names no existing file, or equals the path last seen).
    /// Answers true when "Settings/ICC Profile" was rewritten.
    static bool followSystemProfile();
    /// Open-file dialog "Open ICC profile" starting in the folder of getProfilePath(); the
    /// chosen path, empty when cancelled.
    static QString browseProfile(QWidget* parent);

    /// Replaces where the system profile comes from (tests; null restores the default).
    static void setSystemProfileSource(std::shared_ptr<const SystemProfileSource> source);
    /// The source in use.
    static std::shared_ptr<const SystemProfileSource> systemProfileSource();

private:
    std::shared_ptr<const DisplayTransform> build(
        const qel::color::_colorspace& monitor, float highlight, std::pair<float, float> range) const;
    void publish(std::shared_ptr<const DisplayTransform> next);

    int intent_ = 0;
    mutable std::mutex stateMutex_; // guards current_ and loadError_ (copies only)
    std::mutex writerMutex_; // one change at a time: read, rebuild, publish
    std::shared_ptr<const DisplayTransform> current_;
    QString loadError_;
};
