#pragma once
// The one image of a plug-in run, held until the application's document list takes over:
// opened from the host's command line, shown in the image area and saved through the core's
// writers with the stored save options.

#include "display/historic_image.h"
#include "shell/argument_handler.h"

#include "runtime/config_params.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

class QLabel;
class QWidget;

/// Opens the command line's single image (two or more are the merge's), shows its screen-size
/// state and saves its full-size state. Opening and saving run as background tasks under the
/// progress dialog; failures are shown to the user.
class SingleImageDocument : public QObject, public ArgumentHandler {
    Q_OBJECT

public:
    /// `window`: the parent of the progress dialogs and boxes; `imageArea`: where the image shows.
    SingleImageDocument(QWidget* window, QWidget* imageArea);
    ~SingleImageDocument() override;

    /// With exactly one file on the command line, opens it; true when it was opened.
    bool handleArguments(bool flag) override;

    /// Opens an image file; false (and the reason shown) when it cannot be read.
    bool open(const QString& path);
    /// Saves the image to `path`; false (and the reason shown) when there is none or the save fails.
    bool save(const QString& path);
    bool hasImage() const { return !full_.isNull(); }
    QString fileName() const { return fileName_; }

    /// The stored save options for a target, chosen by its suffix (TIFF, JPEG, Qoz, OpenEXR;
    /// other formats the writer's defaults), with "file" set to the path.
    static qel::_config_params saveOptions(const QString& path);

public slots:
    /// Takes over a merge result (null: nothing happens) as the image of the run, named `name`.
    void slotAddMergedImage(HistoricImage* image, enumWBType wbType, const QString& name);

signals:
    /// A document was opened or merged (its file name).
    void signalAddImage(const QString& fileName);
    /// Whether there is an image that can be saved.
    void signalEnableSaveAction(bool enable);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showImage();
    void placeView();

    QPointer<QWidget> window_;
    QPointer<QWidget> imageArea_;
    QLabel* view_ = nullptr;
    QPixmap picture_;
    HistoricImagePointer full_;
    HistoricImagePointer screen_;
    QString fileName_;
};
