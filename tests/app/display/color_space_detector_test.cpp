// The monitor-profile watcher: it follows a change of the system profile when the user
// follows the system profile, and never overrides a profile the user chose.

#include "display/color_space_detector.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

using nvt_app_test::dataPath;

// A system whose display profile the test changes while the watcher runs.
class ChangingSource : public SystemProfileSource {
public:
    void set(const QByteArray& bytes)
    {
        std::lock_guard lock(mutex_);
        display_ = bytes;
    }
    QByteArray displayProfile() const override
    {
        std::lock_guard lock(mutex_);
        return display_;
    }
    QStringList colorFolders() const override { return {}; }

private:
    mutable std::mutex mutex_;
    QByteArray display_;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QString storedProfile()
{
    return QSettings().value("Settings/ICC Profile").toString();
}

class ProfileWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        source_ = std::make_shared<ChangingSource>();
        source_->set(fileBytes(dataPath("icc/colord-ibm-t61.icc")));
        ImageConverter::setSystemProfileSource(source_);
    }
    void TearDown() override
    {
        ImageConverter::setSystemProfileSource(nullptr);
        nvt_app_test::clearSettings();
    }
    std::shared_ptr<ChangingSource> source_;
};

TEST_F(ProfileWatcher, ItFollowsTheSystemProfileWhileTheUserDoes)
{
    ColorSpaceDetector detector(20);
    QSignalSpy changed(&detector, &ColorSpaceDetector::signalColorSpaceChanged);
    // First look: nothing set, so the setting takes the system profile, once.
    ASSERT_TRUE(changed.wait(5000));
    const QString first = ImageConverter::getSystemProfilePath();
    EXPECT_EQ(storedProfile(), first);
    QTest::qWait(200); // about ten more cycles with nothing new
    EXPECT_EQ(changed.count(), 1);

    // The display's profile changes: the setting follows, once.
    source_->set(fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")));
    ASSERT_TRUE(changed.wait(5000));
    QTest::qWait(200);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_NE(storedProfile(), first);
    EXPECT_EQ(fileBytes(storedProfile()), fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")));
}

TEST_F(ProfileWatcher, AProfileTheUserChoseIsNeverOverridden)
{
    ImageConverter::followSystemProfile(); // the system profile as seen at start
    const QString chosen = dataPath("icc/colord-sRGB.icc");
    ImageConverter::setProfilePath(chosen);

    ColorSpaceDetector detector(20);
    QSignalSpy changed(&detector, &ColorSpaceDetector::signalColorSpaceChanged);
    QTest::qWait(200);
    EXPECT_EQ(storedProfile(), chosen);
    // Also a change of the system profile leaves the user's choice alone...
    source_->set(fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")));
    QTest::qWait(200);
    EXPECT_EQ(storedProfile(), chosen);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(QSettings().value("ICC Profiles/LastSystemProfile").toString(), ImageConverter::getSystemProfilePath());
    // ...while a chosen file that has gone counts as following the system again.
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.icc");
    ImageConverter::setProfilePath(gone);
    source_->set(fileBytes(dataPath("icc/colord-sRGB.icc")));
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(storedProfile(), ImageConverter::getSystemProfilePath());
}

TEST_F(ProfileWatcher, DestroyingItStopsTheThreadAtOnceEvenBeforeItsFirstCycle)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 5; ++i) {
        ColorSpaceDetector detector(60 * 1000); // a long pause must not hold the destructor
    }
    EXPECT_LT(timer.elapsed(), 30 * 1000);
    ColorSpaceDetectorThread thread(60 * 1000);
    thread.stop(); // before it ever ran
    thread.start();
    EXPECT_TRUE(thread.wait(30 * 1000));
}

} // namespace
