#pragma once
// The program's Qt application object and the translation of the core library's messages.

#include <QApplication>
#include <QStringList>

/// The application object: owns the event loop, collects file-open events into one batch and
/// connects the core library's debug trace to the trace viewer for its lifetime.
class Application : public QApplication {
    Q_OBJECT
public:
    /// Custom event posted when the first file of a batch arrives.
    static constexpr int kExportFinishedEvent = 6666;

    Application(int& argc, char** argv);
    /// Removes the core's message provider and trace sink.
    ~Application() override;

    bool event(QEvent* event) override;

signals:
    /// Every path opened since the batch began, in arrival order.
    void signalExportFinished(QStringList files);

private:
    QStringList pendingFiles_;
};

/// Installs the application's message provider (language "en") into the core library and sets
/// the message language to English (0).
void installCoreTranslator();

/// Lets the C heap keep a few megabytes of slack above its top instead of handing every freed
/// block back to the system: browsing builds and frees many buffers of a few hundred kilobytes per
/// thumbnail, and returning and refaulting those pages cost more than the work itself. Blocks up to
/// 32 MB (a window-sized picture the window composition copies for every frame, a render tile)
/// also come from the heap and are reused rather than mapped and faulted in afresh at each
/// allocation: setting any of the heap's tunables turns off the C library's own rising mapping
/// threshold, so its usual bounds are set here. Called by Application's constructor.
void configureProcessHeap();
/// The message-language index: 0 English.
int messageLanguage();
