// The recent-image list: order, limit, missing files, texts and the menu's entries.

#include "shell/recent_files.h"

#include "display/image_converter.h"
#include "display/system_profile_source.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// A folder with a short path, wherever the temporary folder lies: menu texts show paths of up to
// 60 characters whole.
struct Folder {
    // The six X's are replaced with random characters, so each test gets its own folder, and the
    // folder is deleted with this object. A path such as frame10.jpg comes to 17 + 1 + 11 = 29
    // characters, well under the 60 at which menu texts are cut.
    QTemporaryDir dir { QStringLiteral("/tmp/recentXXXXXX") };
    // Creates an empty file and answers its path.
    QString file(const QString& name) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // A failed open marks the test as failed but still returns the path, so later checks run
        // on a file that may not exist.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
};

// The list is handed this object as a plain QObject, so the slot is found by its name at run time.
// Renaming the slot would still compile, but no path would arrive.
class Receiver : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void slotOpenRecentFile()
    {
        // sender() is set only while a signal is calling the slot. A direct call appends nothing.
        if (auto* action = qobject_cast<QAction*>(sender()))
            opened.append(action->data().toString());
    }
};

// Entries without a file stay in the list as hidden actions, so tests count the visible ones. The
// order is that of the actions, newest first.
QStringList visibleTexts(const RecentFiles& list)
{
    QStringList texts;
    for (QAction* action : list.actions()) {
        if (action->isVisible())
            texts.append(action->text());
    }
    return texts;
}

TEST(RecentFilesImages, NewestFirstWithoutDuplicatesAndAtMostTen)
{
    // The list lives in the settings, so entries left by an earlier test would upset the counts
    // below.
    nvt_app_test::clearSettings();
    Folder folder;
    Receiver receiver;
    RecentFilesImages recent(&receiver);
    QMenu menu;
    recent.addToMenu(&menu);
    EXPECT_FALSE(recent.separator()->isVisible()) << "an empty list shows no separator";
    EXPECT_TRUE(visibleTexts(recent).isEmpty());

    QStringList paths;
    // Eleven files go into a list of ten: frame0 drops out and frame10 to frame1 remain.
    for (int i = 0; i < 11; ++i) {
        paths.append(folder.file(QStringLiteral("frame%1.jpg").arg(i)));
        recent.addFile(paths.last());
    }
    QStringList stored = recent.storedList();
    ASSERT_EQ(10, stored.size());
    EXPECT_EQ(paths.at(10), stored.first());
    EXPECT_FALSE(stored.contains(paths.at(0))) << "the oldest leaves";

    // Adding a listed file moves it to the front. The order becomes 5, 10, 9, 8, 7, 6, 4, 3, 2, 1,
    // which is why the second action below opens frame10.
    recent.addFile(paths.at(5));
    stored = recent.storedList();
    EXPECT_EQ(paths.at(5), stored.first());
    EXPECT_EQ(10, stored.size());
    EXPECT_EQ(1, stored.count(paths.at(5)));

    const QStringList texts = visibleTexts(recent);
    ASSERT_EQ(10, texts.size());
    EXPECT_EQ(QStringLiteral("&1 ") + paths.at(5), texts.first());
    EXPECT_TRUE(texts.last().startsWith(QStringLiteral("&10 ")));
    EXPECT_TRUE(recent.separator()->isVisible());

    recent.actions().at(1)->trigger();
    EXPECT_EQ(QStringList { paths.at(10) }, receiver.opened);
}

TEST(RecentFilesImages, MissingFilesVanishAndLongPathsAreCut)
{
    nvt_app_test::clearSettings();
    Folder folder;
    const QString kept = folder.file(QStringLiteral("kept.tif"));
    const QString gone = folder.file(QStringLiteral("gone.tif"));
    // The list is written straight to the settings, with the file that is about to be deleted in
    // front, so the check shows that reading the list drops missing files.
    QSettings().setValue(QString::fromLatin1(RecentFilesImages::k_key), QStringList { gone, kept });
    QFile::remove(gone);
    RecentFilesImages recent(nullptr);
    EXPECT_EQ(QStringList { kept }, recent.storedList());

    // The prefix has 8 characters, and 67 more make 75. The text keeps the first 60 and adds three
    // dots. The file need not exist for this.
    const QString longPath = QStringLiteral("/photos/") + QString(67, QLatin1Char('a'));
    ASSERT_EQ(75, longPath.size());
    EXPECT_EQ(longPath.left(60) + QStringLiteral("..."), recent.displayName(longPath));
    EXPECT_EQ(kept, recent.displayName(kept));

    // The value changes after the list object was built, so this also shows that storedList()
    // reads the settings on each call.
    QSettings().setValue(QString::fromLatin1(RecentFilesImages::k_key), 42);
    EXPECT_TRUE(recent.storedList().isEmpty()) << "a stored value that is no list reads as empty";
}

TEST(RecentFilesImages, ComboBoxGetsTheLabelledEntries)
{
    nvt_app_test::clearSettings();
    Folder folder;
    QObject owner;
    RecentFilesImages recent(&owner);
    QMenu menu;
    recent.addToMenu(&menu);
    recent.addFile(folder.file(QStringLiteral("a.jpg")));
    recent.addFile(folder.file(QStringLiteral("b.jpg")));
    QComboBox combo;
    recent.fillComboBox(&combo);
    ASSERT_EQ(2, combo.count());
    EXPECT_TRUE(combo.itemText(0).startsWith(QStringLiteral("&1 ")));
    EXPECT_TRUE(recent.contains(combo.itemData(0).value<QAction*>()));
    // A set is ten actions, one for each possible entry: addToMenu() made the first and
    // fillComboBox() the second. The combo box still gets only the two entries that have files.
    EXPECT_EQ(20, recent.actions().size()) << "each call makes a fresh set; only the first is labelled";
}

// The system monitor profile is a standard sRGB profile in a private colour folder.
class ProfileFolder : public SystemProfileSource {
public:
    QStringList folders;
    // With no profile from the display itself, the system profile has to come from the colour
    // folders.
    QByteArray displayProfile() const override { return {}; }
    QStringList colorFolders() const override { return folders; }
};

class ProfileReceiver : public QObject {
    Q_OBJECT
public:
    int chosen = 0;
public slots:
    void slotColorProfile() { ++chosen; }
};

// Gives each test an empty recent list and a system profile inside its own temporary folder. The
// profile file is empty, so its content plays no part in its being found.
class RecentProfiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        source_ = std::make_shared<ProfileFolder>();
        source_->folders = { folder_.dir.path() };
        system_ = folder_.file(QStringLiteral("sRGB.icc"));
        // The source is shared by the whole process, so the folder and its file are ready before
        // it is installed, and TearDown() takes it out again before the folder is deleted.
        ImageConverter::setSystemProfileSource(source_);
        ASSERT_EQ(system_, ImageConverter::getSystemProfilePath());
    }
    void TearDown() override { ImageConverter::setSystemProfileSource(nullptr); }

    Folder folder_;
    std::shared_ptr<ProfileFolder> source_;
    QString system_;
};

TEST_F(RecentProfiles, SystemProfileStaysLastAndTheNewestIsCurrent)
{
    ProfileReceiver receiver;
    RecentFilesICC recent(&receiver);
    QMenu menu;
    recent.addToMenu(&menu);
    QSignalSpy changed(&recent, &RecentFilesICC::colorspaceChanged);
    recent.addMonitorProfileIfEmpty();
    EXPECT_EQ(QStringList { system_ }, recent.storedList());
    EXPECT_EQ(1, changed.count());

    QStringList users;
    // The system profile takes one of the ten places. After monitor-8 the list is full, so adding
    // monitor-9 pushes out monitor-0, the entry just ahead of the system profile.
    for (int i = 0; i < 10; ++i) {
        users.append(folder_.file(QStringLiteral("monitor-%1.icc").arg(i)));
        recent.addFile(users.last());
    }
    const QStringList stored = recent.storedList();
    ASSERT_EQ(10, stored.size());
    EXPECT_EQ(users.at(9), stored.first());
    EXPECT_EQ(system_, stored.last()) << "the system profile survives at the end";
    EXPECT_FALSE(stored.contains(users.at(0))) << "the entry just before the last one went";
    EXPECT_EQ(users.at(9), ImageConverter::getProfilePath());

    QStringList checked;
    for (QAction* action : recent.actions()) {
        if (action->isChecked())
            checked.append(action->text());
    }
    // Profile entries show the bare file name, with neither a number nor the ending.
    EXPECT_EQ(QStringList { QStringLiteral("monitor-9") }, checked);
    EXPECT_TRUE(recent.actionGroup()->isExclusive());
    // The third action is monitor-7. A count of one also shows that adding files and moving the
    // check mark did not call the slot.
    recent.actions().at(2)->trigger();
    EXPECT_EQ(1, receiver.chosen);
}

TEST_F(RecentProfiles, ClearingLeavesTheSystemProfileCheckedAndCurrent)
{
    RecentFilesICC recent(nullptr);
    QMenu menu;
    recent.addToMenu(&menu);
    recent.addFile(folder_.file(QStringLiteral("wide.icc")));
    recent.clearList();
    // The system profile was never added explicitly here, yet clearing leaves it as the only
    // entry, and it replaces wide.icc as the current profile.
    EXPECT_EQ(QStringList { system_ }, recent.storedList());
    EXPECT_EQ(system_, ImageConverter::getProfilePath());
    EXPECT_TRUE(recent.actions().at(0)->isChecked());
    EXPECT_FALSE(recent.actions().at(1)->isVisible());

    // A second list over the same key sees the change at its next relabelling.
    RecentFilesICC other(nullptr);
    QMenu otherMenu;
    other.addToMenu(&otherMenu);
    recent.addFile(folder_.file(QStringLiteral("proof.icc")));
    other.updateActions();
    EXPECT_EQ(QStringLiteral("proof"), other.actions().at(0)->text());
    EXPECT_TRUE(other.actions().at(0)->isChecked());
}

} // namespace

#include "recent_files_test.moc"
