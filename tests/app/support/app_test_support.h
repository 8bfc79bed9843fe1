#pragma once
// Helpers shared by the application's tests.

#include <QString>

#include <filesystem>

namespace nvt_app_test {

/// A fixture below tests/data as a QString path.
QString dataPath(const std::string& relative);

/// Gives the process a fresh, empty settings store (removes every key of the test store).
void clearSettings();

/// Starts the core through the application's facade once per test program.
void startCore();

/// The files a hand-off or a merge may meet, made in `folder`: two frames of the synthetic bracket
/// that can be read (IMG_1.jpg, IMG_2.jpg), the third cut to half its bytes (IMG_3.jpg), an empty
/// picture (IMG_4.jpg), one that is not there (IMG_5.jpg), a text file (notes.txt) and a layered
/// picture of a type no reader knows (IMG_6.psd). Paths in `folder`.
struct MixedFiles {
    QString first;
    QString second;
    QString cut;
    QString empty;
    QString gone;
    QString notes;
    QString layers;
};
MixedFiles makeMixedFiles(const QString& folder);

} // namespace nvt_app_test
