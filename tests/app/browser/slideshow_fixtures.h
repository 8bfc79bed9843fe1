#pragma once
// A slideshow folder as a photographer would hand one over: twenty JPEGs of mixed sizes and
// orientations (one turned by its EXIF orientation), made by ImageMagick, and one file with a
// picture's name that is not a picture, all in a folder whose path is not ASCII.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace slideshow_test {

/// Width and height of the fixture pictures, in file-name order.
struct Picture {
    const char* name;
    int width;
    int height;
    const char* gradient;
};

inline constexpr Picture k_pictures[] = {
    { "01_dune.jpg", 640, 427, "orange-navy" },
    { "02_tower.jpg", 300, 450, "skyblue-black" },
    { "03_square.jpg", 200, 200, "green-yellow" },
    { "04_pano.jpg", 900, 200, "purple-white" },
    { "05_small.jpg", 64, 48, "red-blue" },
    { "06_coast.jpg", 480, 320, "teal-sandybrown" },
    { "07_door.jpg", 240, 360, "brown-gold" },
    { "08_field.jpg", 500, 333, "lime-olive" },
    { "09_sky.jpg", 640, 360, "navy-pink" },
    { "10_tree.jpg", 320, 480, "darkgreen-khaki" },
    { "11_road.jpg", 400, 300, "gray-orange" },
    { "12_lake.jpg", 560, 373, "cyan-darkblue" },
    { "13_bridge.jpg", 720, 300, "silver-maroon" },
    { "14_cliff.jpg", 270, 400, "tan-slategray" },
    { "15_moon.jpg", 256, 256, "black-white" },
    { "16_city.jpg", 600, 400, "gold-indigo" },
    { "17_rain.jpg", 350, 233, "steelblue-gray" },
    { "18_hill.jpg", 420, 280, "forestgreen-wheat" },
    { "19_night.jpg", 300, 200, "midnightblue-orange" },
    { "20_turned.jpg", 360, 240, "coral-seagreen" },
};
inline constexpr int k_picture_count = 20;
/// The file named like a picture that holds none.
inline constexpr char k_unreadable[] = "00_broken.jpg";

/// The fixture folder below a temporary folder, made by the constructor; error() tells what
/// went wrong (ImageMagick's convert is required).
class SlideFolder {
public:
    SlideFolder()
    {
        path_ = QDir(temp_.path()).filePath(QStringLiteral("Reise nach Zürich – Ωμέγα"));
        QDir().mkpath(path_);
        QStringList args;
        for (const Picture& p : k_pictures) {
            args << QStringLiteral("-size") << QStringLiteral("%1x%2").arg(p.width).arg(p.height)
                 << QStringLiteral("gradient:%1").arg(QString::fromLatin1(p.gradient));
            // The last one is stored sideways and turned upright by its EXIF orientation.
            if (QString::fromLatin1(p.name) == QLatin1String("20_turned.jpg"))
                args << QStringLiteral("-orient") << QStringLiteral("RightTop");
            args << QStringLiteral("-quality") << QStringLiteral("85") << QStringLiteral("-write")
                 << file(QString::fromLatin1(p.name));
            // The last picture stays for the final (discarded) output.
            if (&p != &k_pictures[k_picture_count - 1])
                args << QStringLiteral("+delete");
        }
        args << QStringLiteral("null:");
        QProcess convert;
        convert.start(QStringLiteral("convert"), args);
        const bool finished = convert.waitForStarted(10000) && convert.waitForFinished(120000);
        if (!finished)
            error_ = QStringLiteral("ImageMagick's convert is needed to make the slideshow fixtures");
        else if (convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0)
            error_ = QStringLiteral("convert failed: ") + QString::fromLocal8Bit(convert.readAllStandardError());
        QFile broken(file(QString::fromLatin1(k_unreadable)));
        if (!broken.open(QIODevice::WriteOnly) || broken.write("this is no JPEG, only its name says so\n") < 0)
            error_ += QStringLiteral(" cannot write the broken file");
    }

    /// Empty when every fixture was made.
    QString error() const { return error_; }

    QString path() const { return path_; }
    QString file(const QString& name) const { return QDir(path_).filePath(name); }
    /// Full paths of the first `count` pictures, in name order.
    QStringList pictures(int count = k_picture_count) const
    {
        QStringList files;
        for (int i = 0; i < count && i < k_picture_count; ++i)
            files << file(QString::fromLatin1(k_pictures[i].name));
        return files;
    }

private:
    QTemporaryDir temp_;
    QString path_;
    QString error_;
};

} // namespace slideshow_test
