/*
 * Keeps each recent list in QSettings and treats the stored copy as the truth: a change reads the
 * list, edits it, writes it back and then relabels the actions from the store. The actions come
 * into being only when a menu or combo box is filled, so earlier changes affect the store alone.
 * The image list drops files that no longer exist, while the profile list keeps the system profile
 * at its end and ticks the profile in use.
 */
#include "shell/recent_files.h"

#include "display/image_converter.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSettings>
#include <QVariant>

#include <algorithm>

RecentFiles::RecentFiles(QObject* parent, int maxCount, const QString& key)
    : QObject(parent)
    , maxCount_(maxCount)
    , key_(key)
{
}

RecentFiles::~RecentFiles()
{
    // The member list is emptied before the deletions, so contains() cannot match a half-deleted
    // action meanwhile. The explicit deletion matters for the profile list, whose actions may
    // belong to the receiver and would otherwise outlive this object.
    const QList<QAction*> owned = actions_;
    actions_.clear();
    for (QAction* action : owned)
        delete action;
}

void RecentFiles::addToMenu(QMenu* menu)
{
    createActions(parent());
    for (QAction* action : std::as_const(actions_))
        menu->addAction(action);
    // The separator must be set before updateActions(), which through showEntries() hides it when
    // the list is empty.
    separator_ = menu->addSeparator();
    updateActions();
}

void RecentFiles::fillComboBox(QComboBox* combo)
{
    createActions(parent());
    for (QAction* action : std::as_const(actions_)) {
        if (!action->text().isEmpty())
            combo->addItem(QIcon(), action->text(), QVariant::fromValue(action));
    }
    updateActions();
}

bool RecentFiles::contains(QAction* action) const
{
    return actions_.contains(action);
}

QStringList RecentFiles::storedList() const
{
    // Some settings formats return a list of one entry as a plain string; the conversion turns it
    // back into a list of one.
    const QVariant value = QSettings().value(key_);
    if (!value.isValid() || !value.canConvert<QStringList>())
        return {};
    return value.toStringList();
}

void RecentFiles::store(const QStringList& list) const
{
    QSettings().setValue(key_, list);
}

void RecentFiles::showEntries(const QStringList& list, const std::function<void(QAction*, int, const QString&)>& label)
{
    // Relabelling needs the actions the menu made; before that there is nothing to show.
    const int n = std::min<int>(list.size(), std::min<int>(maxCount_, actions_.size()));
    // With a limit of 10, ten actions and three stored paths, actions 0 to 2 are filled and shown
    // and 3 to 9 are hidden.
    for (int i = 0; i < n; ++i) {
        QAction* action = actions_.at(i);
        label(action, i, list.at(i));
        // The data holds the full stored path, since the visible text may be shortened or reduced
        // to a base name.
        action->setData(list.at(i));
        action->setVisible(true);
    }
    for (int i = n; i < std::min<int>(maxCount_, actions_.size()); ++i)
        actions_.at(i)->setVisible(false);
    if (separator_ != nullptr)
        separator_->setVisible(n > 0);
}

RecentFilesImages::RecentFilesImages(QObject* parent, int maxCount, const QString& key)
    : RecentFiles(parent, maxCount, key)
{
    purgeMissing();
}

// A file on a drive that is not connected counts as missing too, and its entry does not come back
// by itself. The store is written only when something was dropped.
void RecentFilesImages::purgeMissing()
{
    const QStringList list = storedList();
    QStringList kept;
    for (const QString& path : list) {
        if (QFileInfo::exists(path))
            kept.append(path);
    }
    if (kept != list)
        store(kept);
}

// Removing the path first prevents duplicates and moves a known file to the front. With a limit of
// 3, adding d to a, b, c gives d, a, b; adding b gives b, a, c. Paths are compared exactly, so
// another spelling of the same file is a separate entry.
void RecentFilesImages::addFile(const QString& path)
{
    QStringList list = storedList();
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > maxCount_)
        list.removeLast();
    store(list);
    updateActions();
}

void RecentFilesImages::removeFile(const QString& path)
{
    QStringList list = storedList();
    list.removeAll(path);
    store(list);
    updateActions();
}

QString RecentFilesImages::displayName(const QString& path) const
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute.size() > 60)
        return QStringLiteral("%1...").arg(path.left(60));
    return absolute;
}

void RecentFilesImages::updateActions()
{
    // Purging before the labels are made keeps the numbers without gaps. The ampersand makes the
    // digit after it the menu's keyboard shortcut.
    purgeMissing();
    showEntries(storedList(), [this](QAction* action, int i, const QString& entry) {
        action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(displayName(entry)));
    });
}

void RecentFilesImages::createActions(QObject* receiver)
{
    for (int i = 0; i < maxCount_; ++i) {
        auto* action = new QAction(this);
        action->setVisible(false);
        // The slot is looked up by its exact signature, so a receiver without it is accepted and
        // its actions simply stay unconnected.
        if (receiver != nullptr && receiver->metaObject()->indexOfSlot("slotOpenRecentFile()") >= 0)
            connect(action, SIGNAL(triggered()), receiver, SLOT(slotOpenRecentFile()));
        actions_.append(action);
    }
}

// The limit is at least 2, one place for a chosen profile and one for the last entry. With 1, the
// trimming in addFile() would ask for index -1.
RecentFilesICC::RecentFilesICC(QObject* parent, int maxCount)
    : RecentFiles(parent, std::max(maxCount, 2), QString::fromLatin1(k_key))
    , group_(new QActionGroup(parent != nullptr ? parent : this))
{
    group_->setExclusive(true);
}

QString RecentFilesICC::displayName(const QString& path) const
{
    return QFileInfo(path).baseName();
}

void RecentFilesICC::createActions(QObject* receiver)
{
    QObject* owner = receiver != nullptr ? receiver : this;
    for (int i = 0; i < maxCount_; ++i) {
        auto* action = new QAction(owner);
        action->setCheckable(true);
        action->setChecked(false);
        action->setVisible(false);
        if (receiver != nullptr && receiver->metaObject()->indexOfSlot("slotColorProfile()") >= 0)
            connect(action, SIGNAL(triggered()), receiver, SLOT(slotColorProfile()));
        group_->addAction(action);
        actions_.append(action);
    }
}

void RecentFilesICC::updateActions()
{
    const QString current = ImageConverter::getProfilePath();
    showEntries(storedList(), [this, &current](QAction* action, int, const QString& entry) {
        action->setText(displayName(entry));
        // setChecked() does not emit triggered, so relabelling never calls the receiver's
        // slotColorProfile().
        action->setChecked(entry.compare(current, Qt::CaseInsensitive) == 0);
    });
}

void RecentFilesICC::addFile(const QString& path)
{
    QStringList list = storedList();
    list.removeAll(path);
    const QString system = ImageConverter::getSystemProfilePath();
    if (path.compare(system, Qt::CaseInsensitive) != 0) {
        // The last entry, normally the system profile, stays at the end.
        while (list.size() > maxCount_ - 1)
            list.removeAt(maxCount_ - 2);
        list.prepend(path);
    } else {
        list.append(path);
    }
    // Saving comes before updateActions(), which reads the list and the current profile again. The
    // signal goes last, so its receivers find the actions already relabelled.
    ImageConverter::saveProfileSettings(path, list);
    updateActions();
    emit colorspaceChanged();
}

void RecentFilesICC::addMonitorProfileIfEmpty()
{
    if (!storedList().isEmpty())
        return;
    // The list gets the display's profile; the profile in use stays, which may be one the user
    // chose before the list was ever written (on a first start it is the display's).
    ImageConverter::saveProfileSettings(
        ImageConverter::getProfilePath(), QStringList { ImageConverter::getSystemProfilePath() });
    updateActions();
    emit colorspaceChanged();
}

void RecentFilesICC::clearList()
{
    ImageConverter::clearProfileList();
    // addFile() also selects the system profile, relabels the actions and emits colorspaceChanged,
    // so none of this is repeated here.
    addFile(ImageConverter::getSystemProfilePath());
}

void RecentFilesICC::_clear_list_slot()
{
    clearList();
}
