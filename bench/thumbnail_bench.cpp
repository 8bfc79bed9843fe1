// Building the thumbnail records of a folder of 200 camera JPEGs, as the browser's extraction
// thread does (one after the other), with the per-user cache empty (every file probed and its
// cache entry written) and filled (every record answered from its cache entry).
//
// The folder holds 200 links, under their own names, to one real 6000 × 4000 camera JPEG with
// an EXIF thumbnail (tests/data/jpeg/exiv2-bug922a.jpg; NVT_BENCH_PHOTO overrides it). Targets:
// at most 20 ms per file cold and 2 ms per file warm. Reported as seconds per file.

#include "base/nvt_core_lib.h"
#include "bench_support.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_meta_data.h"
#include "shell/application.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

constexpr int k_files = 200;

struct Folder {
    QTemporaryDir cache;
    QTemporaryDir photos;
    QStringList files;
};

Folder& folder()
{
    static int argc = 1;
    static char name[] = "thumbnail_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = [] {
        auto* made = new QCoreApplication(argc, argv);
        configureProcessHeap(); // as the program's Application does
        QCoreApplication::setOrganizationName("NVT");
        QCoreApplication::setApplicationName("HDR Zentor 2");
        return made;
    }();
    (void)app;
    static Folder instance;
    static Folder* made = [] {
        Folder* f = &instance;
        // The cache goes to a private folder of its own, never the user's.
        qputenv("XDG_CACHE_HOME", f->cache.path().toLocal8Bit());
        // A camera JPEG with an EXIF thumbnail (a small one in the test run's tiny mode).
        const char* env = std::getenv("NVT_THUMBNAIL_BENCH_PHOTO");
        const QString photo = env && *env
            ? QString::fromLocal8Bit(env)
            : QString::fromStdString(nvt_bench::source_path(
                nvt_bench::tiny() ? "tests/data/jpeg/exif_thumb.jpg" : "tests/data/jpeg/exiv2-bug922a.jpg")
                                         .string());
        for (int i = 0; i < k_files; ++i) {
            const QString path = f->photos.filePath(QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            QFile::link(photo, path);
            f->files += path;
        }
        NVTCoreLib::instance();
        return f;
    }();
    return *made;
}

void buildRecords(const QStringList& files)
{
    for (const QString& path : files) {
        const ThumbnailMetaData record(path);
        benchmark::DoNotOptimize(record.getThumbnail().constBits());
    }
}

void perFile(benchmark::State& state)
{
    state.counters["per_file"] = benchmark::Counter(
        double(k_files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RecordsColdCache(benchmark::State& state)
{
    const Folder& f = folder();
    if (!ThumbnailMetaData(f.files.front()).hasThumbnail())
        state.SkipWithError("the photograph gives no thumbnail");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(ThumbnailCache::rootDir()).removeRecursively();
        state.ResumeTiming();
        buildRecords(f.files);
    }
    perFile(state);
}
BENCHMARK(BM_RecordsColdCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::tiny() ? 0.01 : 2.0);

void BM_RecordsWarmCache(benchmark::State& state)
{
    const Folder& f = folder();
    buildRecords(f.files);
    for (auto _ : state)
        buildRecords(f.files);
    perFile(state);
}
BENCHMARK(BM_RecordsWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::tiny() ? 0.01 : 2.0);

} // namespace
