#pragma once
// Watches the system's monitor profile: once a second a worker thread asks for the system
// profile path and, when the system profile changed and the user follows it, points
// "Settings/ICC Profile" at the new one and says so (ImageConverter::followSystemProfile).

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

/// The watcher thread. Stops within one cycle of stop(), also when stop() comes before
/// its first cycle; the pause between cycles ends at once on stop().
class ColorSpaceDetectorThread : public QThread {
    Q_OBJECT

public:
    /// `intervalMs` between two looks at the system profile.
    explicit ColorSpaceDetectorThread(int intervalMs = 1000);
    ~ColorSpaceDetectorThread() override;

    /// Asks the thread to end; it ends after the cycle it is in.
    void stop();
    /// Whether no stop was asked for.
    bool isRunningFlag() const;

signals:
    /// "Settings/ICC Profile" was pointed at a new system profile.
    void signalColorSpaceChanged();

protected:
    void run() override;

private:
    const int intervalMs_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = true;
};

/// Owns the watcher thread, started at construction and stopped and waited for at
/// destruction; forwards its signal to the GUI thread.
class ColorSpaceDetector : public QObject {
    Q_OBJECT

public:
    explicit ColorSpaceDetector(int intervalMs = 1000);
    ~ColorSpaceDetector() override;

signals:
    /// Queued from the watcher: the monitor profile setting now names a new system profile.
    void signalColorSpaceChanged();

private:
    ColorSpaceDetectorThread* thread_;
};
