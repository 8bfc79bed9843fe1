#pragma once
// One entry of the presets strip: its preset and the last icon rendered for it.

#include "base/preset_item.h"

#include <QListWidgetItem>
#include <QSharedPointer>

#include <memory>

class BitmapImageRgb32;

/// Item data roles of the presets strip, set by the panel and read by the delegate.
namespace PresetRole {
/// Operation type of the entry's preset (37); unset, read as 0, on "Add Preset".
inline constexpr int Type = Qt::UserRole;
/// "Add Preset": the normal icon; preset: the frame drawn on unmarked entries.
inline constexpr int Normal = Qt::UserRole + 1;
/// "Add Preset": the hover icon; preset: the frame drawn on the marked entry.
inline constexpr int Hover = Qt::UserRole + 2;
/// "Add Preset": the pressed icon.
inline constexpr int Pressed = Qt::UserRole + 3;
/// Marked flag (bool): the preset last applied or selected through the panel.
inline constexpr int Marked = Qt::UserRole + 5;
/// Where the entry's preset was in the store when the strip last looked (int): removing and
/// updating act on that record when it is still the same, so a twin of the same name is spared.
inline constexpr int Position = Qt::UserRole + 6;
} // namespace PresetRole

/// An entry of the strip. Made from its text alone, holding a preset of type 0 until given one.
class PresetListWidgetItem : public QListWidgetItem {
public:
    explicit PresetListWidgetItem(const QString& text);
    ~PresetListWidgetItem() override;

    PresetItem preset() const { return preset_; }
    void setPreset(const PresetItem& preset) { preset_ = preset; }

    /// Copies the bitmap's pixels (width × height × 4 bytes, B, G, R, 0) and shows them as the
    /// entry's icon; a null or empty bitmap leaves the icon as it is.
    void setIconBitmap(const QSharedPointer<BitmapImageRgb32>& bitmap);

private:
    PresetItem preset_;
    std::unique_ptr<unsigned char[]> pixels_;
};
