#pragma once
// Opens a photograph into the running application the way the file opener hands it over: loaded
// through the load task, made a document with the view's tile edge and the histogram panel's
// width, named after its path and added to the document list.

#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "documents/image_loader_task.h"
#include "shell/app_manager.h"
#include "shell/side_panel.h"
#include "view/scene.h"

#include <QString>

namespace shell_test {

/// The new document, or null with `error` set when the file did not load.
inline ImageContextPointer openPhoto(AppManager& app, const QString& path, QString& error)
{
    ImageLoaderTask loader(path);
    loader.run();
    if (!loader.getFullImage() || !loader.getScreenImage() || !loader.getNavigatorImage()) {
        error = loader.getErrorMessage().isEmpty() ? QStringLiteral("no image") : loader.getErrorMessage();
        return {};
    }
    auto* set = new CurrentImageEx;
    set->set_image(IMAGE_FULL_SIZE, loader.takeFullImage().release());
    set->set_image(IMAGE_SCREEN_SIZE, loader.takeScreenImage().release());
    set->set_image(IMAGE_NAVIGATOR, loader.takeNavigatorImage().release());
    int histogramWidth = 0;
    app.sidePanel()->slotGetHistogramWidth(histogramWidth);
    ImageContextPointer document = ImageContext::create(set, app.scene()->getTileSize());
    document->createHistogramModel(histogramWidth);
    document->setFileName(path);
    app.imageContextManager()->slotAddImage(document);
    return document;
}

} // namespace shell_test
