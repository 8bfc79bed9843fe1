/*
 * Runs the save back into the host's folder and opens two reduced forms of the preferences. A
 * reimport reads the folder from the command line, refuses one it cannot use, lets the dialog
 * settle name and format, and passes the joined path to save. That goes to the injected function
 * when one is set, otherwise to the application's file manager. The proposed name must have been
 * set from a document beforehand, or the dialog opens with an empty one. Both preference slots
 * translate a tab number and meet in runPreferences.
 */
#include "plugin/reimport_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "plugin/reimport_dialog.h"
#include "preferences/export_widget.h"
#include "preferences/preferences.h"
#include "preferences/tiff_settings.h"
#include "shell/app_manager.h"
#include "shell/file_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char k_tiff_bits_key[] = "Settings/tiff/bits";

void tellUser(const QString& text, const QString& informative)
{
    CustomMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, nullptr);
    box.setInformativeText(informative);
    box.execCentered(true);
}

} // namespace

ReimportManager::ReimportManager(QObject* parent)
    : QObject(parent)
    , parent_(parent)
{
}

ReimportManager::~ReimportManager() = default;

QWidget* ReimportManager::parentWidget() const
{
    // A parent that is no widget, or one already destroyed (parent_ then reads null), gives null,
    // and the dialogs open without a parent.
    return qobject_cast<QWidget*>(parent_.data());
}

void ReimportManager::normalizeTiffBits()
{
    // A missing setting reads as 0 and is left alone like any depth other than 32.
    if (QSettings().value(QLatin1String(k_tiff_bits_key)).toInt() != 32)
        return;
    // The page is built just for this call and is not shown; replacing the 32 is left to its
    // setFloatEnabled.
    TiffSettings page(nullptr);
    page.setFloatEnabled(false);
}

QString ReimportManager::baseDirectory()
{
    // Without a manager the answer is the same empty string as without the option, so slotReimport
    // has one case to report.
    CoreAppManager* manager = CoreAppManager::instance();
    if (manager == nullptr || manager->argumentManager() == nullptr)
        return QString();
    const QVariant value = manager->argumentManager()->value(QStringLiteral("Base Dir"));
    // Without the option the argument manager answers a boolean false.
    if (value.typeId() == QMetaType::Bool)
        return QString();
    return value.toString();
}

bool ReimportManager::slotReimport()
{
    return slotReimport(false);
}

bool ReimportManager::slotReimport(bool hideQozCopy)
{
    const QString baseDir = baseDirectory();
    if (baseDir.isEmpty()) {
        tellUser(tr("The image can't be saved: no folder to save it into was given."),
            tr("The host application names it with the option \"-base_dir\"."));
        return false;
    }

    // No name typed in the dialog mends a line break in the host's folder: its path could not be
    // handed back on one line of the reply file.
    if (const QString mark = ReimportDialog::lineBreakIn(baseDir); !mark.isEmpty()) {
        tellUser(tr("The image can't be saved: the folder the host application named holds %1, which its "
                    "reply file cannot carry.")
                     .arg(mark),
            baseDir);
        return false;
    }

    ReimportDialog dialog(parentWidget(), hideQozCopy);
    // Name and folder go in before exec: the dialog's overwrite check joins both to find existing
    // files.
    dialog.setFileName(defaultFileName_);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setBaseDir(baseDir);
    if (dialog.exec() != QDialog::Accepted)
        return false;

    // Set before the save, so the path stays known when writing fails. Folder "/out", name "shot"
    // and TIFF give "/out/shot.tif".
    savedPath_ = ReimportDialog::joinPath(baseDir, dialog.fileNameWithExtension());
    const bool saved = save(savedPath_);
    // The copy goes only beside an image that was written, and the user learns when it is missing.
    if (saved && dialog.wantsQozCopy()) {
        const QString copy = ReimportDialog::joinPath(baseDir, dialog.qozFileName());
        if (!save(copy))
            tellUser(tr("The image was saved, but its QOZ copy could not be saved."), copy);
    }
    // A failed copy does not change the answer, which speaks for the image alone.
    return saved;
}

bool ReimportManager::save(const QString& path)
{
    if (save_)
        return save_(path);
    AppManager* manager = AppManager::instance();
    FileManager* files = manager != nullptr ? manager->fileManager() : nullptr;
    // The current document, with the stored save options of the path's suffix.
    return files != nullptr && files->saveImage(path);
}

void ReimportManager::setDefaultFileName(const QString& documentFileName)
{
    // "/in/shot.v2.tif" proposes "shot"; a name that begins with a point, such as ".a.tif",
    // proposes nothing.
    defaultFileName_ = QFileInfo(documentFileName).baseName();
}

void ReimportManager::slotSetDefaultFileName(QSharedPointer<ImageContext> document)
{
    if (document)
        setDefaultFileName(document->getFileName());
}

void ReimportManager::slotShowPluginPreferences()
{
    slotShowPluginPreferences(0);
}

void ReimportManager::slotShowPluginPreferences(int index)
{
    // 4 becomes 3 and 5 becomes 4, while 0 to 3 stay as they are.
    if (index > 3)
        index -= 1;
    runPreferences(index, true);
}

void ReimportManager::slotShowFloatPreferences()
{
    slotShowFloatPreferences(0);
}

void ReimportManager::slotShowFloatPreferences(int index)
{
    // The else matters: as two separate tests, 6 would become 4 and then 2. Other numbers pass
    // unchanged.
    if (index == 6)
        index = 4;
    else if (index == 4)
        index = 2;
    runPreferences(index, false);
}

void ReimportManager::runPreferences(int index, bool withExportTab)
{
    Preferences dialog(parentWidget());
    // Either the export page loses its float choice or the whole tab is hidden, so neither form
    // offers 32 bits.
    if (withExportTab)
        dialog.exportPage()->setFloatEnabled(false);
    else
        dialog.setExportTabVisible(false);
    dialog.slotTabChanged(index);
    dialog.setCurrentTab(index);
    // Centring is used only when the main window and the image widget both exist; otherwise the
    // dialog runs plainly.
    if (AppManager* manager = AppManager::instance(); manager && manager->mainWindow() && manager->tabbedImageWidget())
        manager->execCentered(&dialog);
    else
        dialog.exec();
    // The dialog's result is not looked at, so the signal also follows a cancelled one.
    emit signalConfigurationChanged();
}
