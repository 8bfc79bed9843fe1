// Two real data races, built only into the thread checker's tree, for checking that the checker's
// suppression file hides none of our own races: `planted_races slot` races in a slot that receives a
// document through a queued connection, `planted_races container` in a functor that a TBB container
// runs. Each run must end in a report naming the planted function (./dev tsan checks that it does).

// TBB before Qt: Qt's `emit` keyword would break TBB's headers.
#include "runtime/concurrent_queue.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "documents/image_context.h"

#include <QCoreApplication>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

// Written by two threads with nothing ordering the writes; read at the end, so the writes stay.
int g_plantedShared = 0;

namespace {

// The racing writes; each kept out of line and apart, so that each report names its own.
[[gnu::noipa]] void plantedWriteInSlot(int value)
{
    g_plantedShared = value;
}

[[gnu::noipa]] void plantedWriteInContainerFunctor(int value)
{
    g_plantedShared = value;
}

[[gnu::noipa]] void plantedWriteOnOtherThread(int value)
{
    g_plantedShared = value;
}

} // namespace

/// Hands a document on from a worker thread, as the document list does.
class PlantedSender : public QObject {
    Q_OBJECT
signals:
    void signalDocument(QSharedPointer<ImageContext> document);
};

/// A document slot on the main thread that races with the worker that announced the document.
class PlantedReceiver : public QObject {
    Q_OBJECT
public slots:
    void slotDocument(QSharedPointer<ImageContext> document)
    {
        plantedWriteInSlot(document ? 1 : 2);
        QCoreApplication::quit();
    }
};

namespace {

int raceInSlot(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    PlantedSender sender;
    PlantedReceiver receiver;
    QObject::connect(
        &sender, &PlantedSender::signalDocument, &receiver, &PlantedReceiver::slotDocument, Qt::QueuedConnection);
    std::thread worker([&] {
        emit sender.signalDocument(QSharedPointer<ImageContext>());
        // After the announcement, with nothing ordering it against the slot.
        plantedWriteOnOtherThread(3);
    });
    QTimer::singleShot(20000, &application, &QCoreApplication::quit);
    const int result = application.exec();
    worker.join();
    return result;
}

int raceInContainerFunctor()
{
    // Each thread's first local() runs the functor inside the container's own code.
    tbb::enumerable_thread_specific<int, qel::threads::_container_allocator<int>> perThread([] {
        plantedWriteInContainerFunctor(4);
        return 0;
    });
    std::thread worker([&] { perThread.local() += 1; });
    plantedWriteOnOtherThread(5);
    worker.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int result = 2;
    if (argc == 2 && std::strcmp(argv[1], "slot") == 0)
        result = raceInSlot(argc, argv);
    else if (argc == 2 && std::strcmp(argv[1], "container") == 0)
        result = raceInContainerFunctor();
    else
        std::fprintf(stderr, "usage: planted_races slot|container\n");
    std::printf("last write: %d\n", g_plantedShared);
    return result;
}

#include "planted_races.moc"
