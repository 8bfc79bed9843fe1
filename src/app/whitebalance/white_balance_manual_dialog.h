#pragma once
// The dialog "White Balance Manual": a preview of the camera image fitted to the desktop, in
// which the user picks the white or sets warmth, tint and highlight recovery, before a camera
// RAW file opened with the manual white balance becomes a document.

#include "base/skinned_widget.h"
#include "runtime/config_params.h"
#include "view/scene.h"

#include <QDialog>
#include <QSharedPointer>
#include <QSize>

#include <functional>
#include <memory>

class InternalImageView;
class ProgressTask;
class QDialogButtonBox;
class WhiteBalanceManualPanel;
class _transformation_wbm;

namespace qel::image {
class _generic_image;
class _internal_image;
} // namespace qel::image

/// The manual white-balance dialog. GUI thread only; the preview is computed inside slotUpdate.
class WhiteBalanceManualDialog : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    explicit WhiteBalanceManualDialog(QWidget* parent = nullptr);
    ~WhiteBalanceManualDialog() override;

    /// Takes ownership of the camera bitmap (a previous one is deleted), makes the screen copy
    /// (the bitmap scaled by min(W / w, H / h) to the desktop, nearest neighbour) and updates the
    /// preview.
    void setImage(std::unique_ptr<qel::image::_generic_image> bitmap);
    /// Adds the panel's operation entries to `parameters`, keeping keys it already has.
    void parameters(qel::_config_params& parameters) const;
    /// Gives the camera bitmap back; the dialog holds none afterwards.
    std::unique_ptr<qel::image::_generic_image> takeImage();

    InternalImageView* imageView() const { return widgetImg_; }
    WhiteBalanceManualPanel* panel() const { return widgetWBM_; }
    QDialogButtonBox* buttonBox() const { return buttonBox_; }
    const qel::image::_generic_image* screenCopy() const { return screen_.get(); }
    /// How many previews were computed.
    int previewCount() const { return previewCount_; }

    /// The desktop size the screen copy is fitted to: all screens together, or the size set for
    /// tests (an empty size restores the screens').
    static QSize desktopSize();
    static void setDesktopSizeForTests(const QSize& size);

protected slots:
    void slotUpdate();
    void slotSetCurrentPipetteTool(enumToolType tool, bool on);

private:
    InternalImageView* widgetImg_ = nullptr;
    WhiteBalanceManualPanel* widgetWBM_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
    std::unique_ptr<qel::image::_generic_image> source_;
    std::unique_ptr<qel::image::_generic_image> screen_;
    QSharedPointer<_transformation_wbm> transformation_;
    int previewCount_ = 0;
};

/// How the open path runs the dialog and the task: the dialog's modal loop and the progress
/// dialog that runs the task. Both have defaults (exec(), a modal progress dialog).
struct ManualWhiteBalanceRunners {
    std::function<int(WhiteBalanceManualDialog&)> execDialog;
    std::function<void(ProgressTask&)> runTask;
};

/// The open path's manual white balance of a camera bitmap: the dialog, then, when accepted, the
/// task with the chosen parameters under the label "Apply White Balance". Returns the working
/// image; null when the dialog was not accepted, the task was cancelled or failed (a failure is
/// shown in a box titled "Error" and its text stored in `error` when given).
std::unique_ptr<qel::image::_internal_image> runManualWhiteBalance(QWidget* parent,
    std::unique_ptr<qel::image::_generic_image> bitmap, const ManualWhiteBalanceRunners& runners = {},
    QString* error = nullptr);
