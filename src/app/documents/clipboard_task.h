#pragma once
// Copying an image state to the clipboard as a picture, and making a new state of a pasted one.

#include "base/progress_task.h"

#include <QImage>

#include <functional>
#include <memory>

class HistoricImage;

/// The pixel work of the clipboard commands, run on a worker thread. Copy renders the state's
/// working image as the display conversion does at highlight 0, but into sRGB rather than the
/// monitor profile, as a 32-bit picture with bytes B, G, R, 0 that says it is sRGB; paste converts
/// a clipboard picture of any format into a new image state.
class clipboardTask : public ProgressTask {
    Q_OBJECT

public:
    /// Modes of setMode().
    enum : int { MODE_NONE = 0, MODE_COPY = 1, MODE_PASTE = 2 };

    clipboardTask();
    ~clipboardTask() override;

    void setMode(int mode) { mode_ = mode; }
    int getMode() const { return mode_; }
    /// The state to copy (not owned; it must outlive run()).
    void setImage(HistoricImage* state) { source_ = state; }
    /// Runs the copy's reading of the state (`read`) and answers true, or answers false without
    /// running it when the state cannot be read now (a picture still being rendered into it) or
    /// `stop` answers true (the copy was cancelled); a guard that waits asks `stop` as it goes.
    using ReadGuard = std::function<bool(const std::function<void()>& read, const std::function<bool()>& stop)>;
    /// The guard of the copy's reading; without one the state is read as it is.
    void setReadGuard(ReadGuard guard) { readGuard_ = std::move(guard); }
    /// The picture to paste.
    void setQImage(const QImage& image) { image_ = image; }
    /// The copied picture (it owns its pixels); null before a successful copy.
    QImage getQImage() const { return image_; }
    /// The pasted state, still owned by the task; null before a successful paste.
    HistoricImage* getImage() const { return pasted_.get(); }
    /// Hands the pasted state to the caller.
    std::unique_ptr<HistoricImage> takeImage();

    /// Copies or pastes. The application's display settings are not touched: the copy renders
    /// through a private transform at highlight 0. A cancel (cancel()) stops the copy's wait and
    /// its rendering and leaves no picture and no error. Failures become the error text.
    void run() override;

private:
    QImage image_;
    int mode_ = MODE_NONE;
    HistoricImage* source_ = nullptr;
    ReadGuard readGuard_;
    std::unique_ptr<HistoricImage> pasted_;
};
