#pragma once
// The thread that reads the files of a slideshow into screen-sized display bitmaps.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class BitmapImageRgb32;
class ProgressReporter;
class SlideList;

/// Reads the entries of a file list (or of a folder) one after the other into slides no larger
/// than the screen and appends them to the pool's slide list. run() is the thread's body and is
/// also called directly to read the first slides under a progress dialog. The first run stops
/// once `firstBatch` (at most 15) slides are there; later runs read ahead up to `firstBatch`
/// slides beyond the one shown, so a long show is read while it plays; slides the list has let
/// go and that the show comes back to are read again before anything new. Set-up calls (files,
/// folder, shuffle, screen) are made while the thread does not run.
class ImageReader : public QThread {
    Q_OBJECT

public:
    explicit ImageReader(QObject* parent = nullptr);
    /// Stops and waits for the thread.
    ~ImageReader() override;

    /// The list the slides go to (not owned).
    void setSlideList(SlideList* slides);
    /// An explicit list of full paths; the folder is cleared.
    void setFiles(const QStringList& files);
    /// Every entry of the folder, by name ignoring case; a missing folder gives none.
    void setImagePath(const QString& folder);
    QString getImagePath() const { return imagePath_; }
    QStringList files() const { return files_; }
    /// Puts the entries in a new random order, from a seed drawn for this call.
    void shuffle();
    /// The same from a given seed (the order is the same for the same seed).
    void shuffle(std::uint32_t seed);
    /// Asks the loop to stop and cancels the read in progress.
    void stop();
    bool isStopped() const { return stopped_.load(); }
    /// Whether run() emits signalDoIter and advances the progress of the reporter in use.
    void setReportProgress(bool report) { reportProgress_ = report; }
    /// The reporter the core reads report to and are cancelled through (null: the reader's own).
    void setReporter(ProgressReporter* reporter);
    /// The screen the slides are fitted to; the primary screen's size until set.
    void setScreenSize(const QSize& size) { screenSize_ = size; }
    QSize screenSize() const;
    /// Whether entries remain to be read.
    bool hasMore() const { return nextFile_.load() < files_.size(); }
    int firstBatch() const { return firstBatch_; }
    int readCount() const { return readCount_.load(); }

    /// A screen-sized slide of one file: the file's embedded thumbnail when it is large enough,
    /// otherwise the whole file, reduced to the screen when larger. Errors pass on.
    std::unique_ptr<BitmapImageRgb32> readSlide(const QString& path);
    /// Reads the next entry; an entry that cannot be read is skipped.
    void readNext();
    /// Reads again the slide the list let go that the show has come back to (the list's
    /// firstFreedInWindow) and emits signalSlideRefilled; one whose file cannot be read again is
    /// given up. False when there was none to read.
    bool refillNext();

    /// Whether a thumbnail of that size is sharp enough on the screen (each side at least the
    /// screen's divided by 1.2).
    static bool thumbnailFits(const QSize& thumbnail, const QSize& screen);
    /// The size an image of `image` is reduced to on `screen`; the image's own size when it fits.
    static QSize slideSize(const QSize& image, const QSize& screen);

    /// Called with each path before it is read, on the reading thread (tests slow reads down).
    std::function<void(const QString&)> beforeRead;

    /// The thread's body, also called directly on the calling thread.
    void run() override;

signals:
    void signalDoIter(int iterNo, int iterCount);
    /// A slide let go has been read again into its place (emitted on the reading thread).
    void signalSlideRefilled(int index);

private:
    void resetCounters(int entries);
    ProgressReporter* reporter() const;
    void advanceProgress();

    QString imagePath_;
    SlideList* slides_ = nullptr;
    QStringList files_;
    std::atomic<int> nextFile_ { 0 };
    std::atomic<int> readCount_ { 0 };
    int maxResident_ = 5;
    int firstBatch_ = 0;
    std::atomic<bool> reportProgress_ { false };
    std::atomic<bool> stopRequested_ { false };
    std::atomic<bool> stopped_ { false };
    bool firstRunDone_ = false;
    std::unique_ptr<ProgressReporter> ownReporter_;
    std::atomic<ProgressReporter*> reporter_ { nullptr };
    QSize screenSize_;
};
