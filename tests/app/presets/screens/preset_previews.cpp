// Renders the preview icon of every built-in style preset in a presets file: the preset applied by
// the program's own icon render to a photograph, cut to a centred square of 128 x 128 pixels and
// saved as "<name>.png". The shipped previews in src/app/data/Preset Previews are made with it:
//
//   preset_previews PRESETS_FILE PHOTOGRAPH OUTPUT_DIR

#include "base/nvt_core_lib.h"
#include "base/preset_manager.h"
#include "presets/icon_extract_task.h"

#include "../icon_source_fixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

constexpr int k_side = 128;

// Returns a null QImage when the task reports failure or hands over no pixel data, and main()
// counts that as a failed preset.
QImage render(const QSharedPointer<PhotoIconSource>& source, const PresetItem& preset)
{
    QImage result;
    IconExtractTask task;
    // The task is a local object, so nothing else may delete it once it has run.
    task.setAutoDelete(false);
    task.setImageContext(source);
    task.setPreset(preset);
    QObject::connect(
        &task, &IconExtractTask::signalIconExtractTaskFinished, &task,
        [&](bool success, PresetItem, QSharedPointer<BitmapImageRgb32> bitmap) {
            const unsigned char* data = BitmapImageRgb32::getData(bitmap.data());
            if (!success || !data)
                return;
            // This QImage only borrows the bitmap's pixels, with a stride of four bytes per pixel.
            // The deep copy below lets the result outlive the bitmap, which may go when the slot
            // returns.
            const QImage wrapped(data, bitmap->width(), bitmap->height(), bitmap->width() * 4, QImage::Format_RGB32);
            result = wrapped.copy();
        },
        Qt::DirectConnection);
    // Called directly, not through a thread pool. With the direct connection the lambda runs
    // inside this call, so result is filled in before the return.
    task.run();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: preset_previews PRESETS_FILE PHOTOGRAPH OUTPUT_DIR\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QString presetsFile = QString::fromLocal8Bit(argv[1]);
    const QString photograph = QString::fromLocal8Bit(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    int failures = 0;
    {
        // The inner block ends the store and the photograph source before NVTCoreLib is torn down
        // below.
        PresetManager store;
        if (!store.loadFile(presetsFile, false)) {
            std::fprintf(stderr, "preset_previews: %s: %s\n", argv[1], qPrintable(store.lastError()));
            return 1;
        }
        auto source = QSharedPointer<PhotoIconSource>::create(photograph);
        for (const PresetItem& preset : store.presetsOfType(OperationType::GlobalPreset, PresetItem::KindConst)) {
            const QImage image = render(source, preset);
            if (image.isNull()) {
                std::fprintf(stderr, "preset_previews: %s was not rendered\n", qPrintable(preset.storedName()));
                // One bad preset does not stop the others; it only turns the exit code into 1 at
                // the end.
                ++failures;
                continue;
            }
            const int side = std::min(image.width(), image.height());
            // Cuts the middle out along the longer side. A 300 x 200 render has side 200 and is
            // cut from x = 50, y = 0, then scaled to 128 x 128.
            const QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
                                      .scaled(k_side, k_side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QString file = out + QLatin1Char('/') + preset.storedName() + QStringLiteral(".png");
            if (!square.save(file)) {
                std::fprintf(stderr, "preset_previews: cannot save %s\n", qPrintable(file));
                ++failures;
                continue;
            }
            std::printf(
                "preset_previews: saved %s (%dx%d rendered)\n", qPrintable(file), image.width(), image.height());
        }
    }
    NVTCoreLib::destroyInstance();
    return failures == 0 ? 0 : 1;
}
