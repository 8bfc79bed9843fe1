/*
 * Gives tests fixture paths, an empty settings store, a running core and a folder of good and
 * damaged pictures built from the bracket fixtures.
 */
#include "support/app_test_support.h"

#include "base/nvt_core_lib.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace nvt_app_test {

QString dataPath(const std::string& relative)
{
    return QString::fromStdString(nvt_test::data_file(relative).string());
}

void clearSettings()
{
    // Which store this empties depends on the identity and settings path set beforehand, as the
    // test main does.
    QSettings().clear();
}

void startCore()
{
    NVTCoreLib::instance();
}

MixedFiles makeMixedFiles(const QString& folder)
{
    const QDir dir(folder);
    // Returns the path even when the file could not be opened.
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return dir.filePath(name);
    };
    const auto bracket = [](const char* name) { return dataPath(std::string("hdr/synthetic-bracket/") + name); };
    QFile third(bracket("small_3.jpg"));
    const QByteArray whole = third.open(QIODevice::ReadOnly) ? third.readAll() : QByteArray();
    MixedFiles files;
    files.first = dir.filePath("IMG_1.jpg");
    files.second = dir.filePath("IMG_2.jpg");
    // QFile::copy does not overwrite, so a file already there under this name stays.
    QFile::copy(bracket("small_1.jpg"), files.first);
    QFile::copy(bracket("small_2.jpg"), files.second);
    files.cut = write("IMG_3.jpg", whole.left(whole.size() / 2));
    files.empty = write("IMG_4.jpg", QByteArray());
    files.gone = dir.filePath("IMG_5.jpg");
    files.notes = write("notes.txt", "not a picture\n");
    // The explicit length 6 keeps the bytes after the embedded zero; with the padding the file has
    // 70 bytes.
    files.layers = write("IMG_6.psd", QByteArray("8BPS\0\1", 6) + QByteArray(64, '\0'));
    return files;
}

} // namespace nvt_app_test
