#pragma once
// Pasting a picture from the system clipboard as a new document and copying the current
// document's image to the clipboard.

#include "display/current_image_ex.h"
#include "display/historic_image.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

class ImageContextManager;
class QClipboard;

/// The application's clipboard, always in the clipboard mode (not the selection).
class clipboardHelper {
public:
    /// Holds the application's clipboard.
    clipboardHelper();
    /// Empties the clipboard when its content is ours; what another program put there stays.
    virtual ~clipboardHelper();

    /// True when the clipboard holds mime data with an image.
    bool hasImage() const;
    /// The clipboard's image; a null image when there is none or it does not convert.
    QImage image() const;
    void setImage(const QImage& image);

private:
    QPointer<QClipboard> clipboard_;
};

/// Paste and Copy of the Edit menu; both convert on a worker thread behind a busy progress
/// dialog, and the clipboard is read and written on the GUI thread only.
class ClipboardManager : public QObject {
    Q_OBJECT

public:
    /// `parent` (the main window) is the parent of error boxes.
    explicit ClipboardManager(QWidget* parent);
    ~ClipboardManager() override;

    /// The document list the copy takes the current document from (not owned).
    void setImageContextManager(ImageContextManager* manager);
    /// Parent of the progress dialogs (the tabbed image widget; not owned). The main window while
    /// none is set.
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }
    clipboardHelper& helper() { return clipboardHelper_; }
    /// How long a copy waits for the picture on screen to be rendered (tests shorten it).
    void setRenderWait(int ms) { renderWaitMs_ = ms; }

signals:
    /// A pasted picture as a new image state; the receiver takes ownership.
    void signalImagePasteComplete(HistoricImage* image);
    void signalGetImageTypeMode(enumImageType& mode);
    void signalGetCurrentImage(CurrentImageExPointer& image);

public slots:
    /// The clipboard's picture becomes a new document; nothing without one.
    void slotPasteImage();
    /// The current document's image of the kind on screen, as the user sees it (rendered with the
    /// edits while the preview is on), goes to the clipboard, in sRGB and saying so. The wait for
    /// the picture still being rendered and the copy itself can be cancelled in the progress
    /// dialog; a cancelled copy leaves the clipboard as it was.
    void slotCopyImage();
    void slotHasClipboardImage(bool& has);

private:
    QWidget* dialogParent() const;

    clipboardHelper clipboardHelper_;
    QWidget* parentWindow_;
    QPointer<QWidget> dialogParent_;
    QPointer<ImageContextManager> documents_;
    int renderWaitMs_ = 60000;
};
