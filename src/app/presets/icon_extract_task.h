#pragma once
// Renders the icon of one preset on a pool thread: the preset applied to a copy of the current
// document's navigator image.

#include "base/preset_item.h"
#include "display/bitmap_image_rgb32.h"
#include "documents/preset_icon_source.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>

#include <atomic>

/// One icon render. Created without a parent on the GUI thread; the pool deletes it after run().
/// It holds the document only through its shared reference, which it lets go on the GUI thread.
class IconExtractTask : public QObject, public QRunnable {
    Q_OBJECT

public:
    IconExtractTask();
    ~IconExtractTask() override;

    void setImageContext(const PresetIconSourcePointer& document) { document_ = document; }
    void setPreset(const PresetItem& preset) { preset_ = preset; }
    /// Makes the finished signal report failure.
    virtual void stop() { stopped_ = true; }

    /// Renders. No document, no image state or an exception: a failure with a preset of type 0
    /// and a null bitmap. A document or image that is not in memory (or leaves memory during the
    /// render): no signal at all.
    void run() override;

signals:
    void signalIconExtractTaskFinished(bool success, PresetItem preset = PresetItem(),
        QSharedPointer<BitmapImageRgb32> bitmap = QSharedPointer<BitmapImageRgb32>());

private:
    void render();

    PresetIconSourcePointer document_;
    PresetItem preset_;
    std::atomic<bool> stopped_ { false };
};
