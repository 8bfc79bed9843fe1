#pragma once
// The slides of a running show, the timer that advances them and the reader that fills them.

#include "browser/slide_list.h"
#include "display/bitmap_image_rgb32.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

class ImageReader;
class ProgressReporter;

/// Owns the slides (through its slide list), the advance timer and the reader; moves forward and
/// back, with or without wrapping. GUI thread, except prepare(), which runs on a progress
/// dialog's worker thread while the GUI thread waits in the dialog.
class SlideShowPool : public QObject {
    Q_OBJECT

public:
    /// Interval from "SlideShow/TimeOut" (default 5000 ms); the reader lists the folder stored
    /// under "SlideShow/ImagePath" (default the pictures folder).
    explicit SlideShowPool(QObject* parent = nullptr);
    /// Stops the timer and the reader, waits for it and deletes the slides.
    ~SlideShowPool() override;

    /// Stops everything, deletes the slides and reads the given paths next.
    void setFiles(const QStringList& files);
    /// The same for every entry of a folder.
    void setImagePath(const QString& folder);
    /// The reader's folder; empty for an explicit file list.
    QString getImagePath() const;
    void setInterval(int milliseconds);
    int interval() const { return advanceTimer_.interval(); }
    void setLoop(bool loop);
    bool loop() const { return loop_; }
    /// A new random order of the entries to read (while nothing is read yet).
    void shuffle();
    /// Reads the first slides on the calling thread, reporting to and cancelled through
    /// `reporter`.
    void prepare(ProgressReporter* reporter);
    /// Emits signalShowImage for the current slide when there is one.
    void showCurrent();
    void next();
    void previous();
    /// Advance timer off and the reader asked to stop.
    void stop();
    void waitForReader();
    void startTimer();
    void stopTimer();
    /// The advance timer runs.
    bool isRunning() const { return advanceTimer_.isActive(); }
    /// Nothing comes before the current slide (never while the show loops).
    bool isFirst() const;
    /// Nothing comes after it: the last slide of a finished reading (never while the show loops).
    bool isLast() const;

    int currentIndex() const { return currentIndex_; }
    int slideCount() const { return slides_.count(); }
    SlideList& slides() { return slides_; }
    ImageReader* reader() const { return reader_; }

signals:
    void signalShowImage(BitmapImageRgb32* image);
    /// Relays the reader's progress.
    void signalDoIter(int iterNo, int iterCount);

public slots:
    void slotTimout();
    /// Starts the reader thread unless it runs, when it has entries to read or slides to read again.
    void slotShowImage(BitmapImageRgb32* image);
    /// Shows a slide read again when it is the current one.
    void slotSlideRefilled(int index);

private:
    void stopAndClear();
    void moveTo(int target);

    SlideList slides_;
    QTimer advanceTimer_;
    ImageReader* reader_;
    bool loop_ = false;
    QSettings settings_;
    int currentIndex_ = 0;
};
