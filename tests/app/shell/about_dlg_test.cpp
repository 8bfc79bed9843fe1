// The About box: its version lines, title, licence link and closing.

#include "base/custom_frame.h"
#include "base/skin_switch.h"
#include "base/title_bar.h"
#include "shell/about_dlg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

namespace {

// Tests the dialog from the inside out: first the static text builder with made-up strings, then a
// bare dialog up to its closing, last a dialog wearing the custom frame. The bare dialog has no
// frame until a caller attaches one, so the frame test calls ensureFrame itself. That test also
// turns on the skin switch, which is state outside the dialog, and turns it off at the end.
TEST(AboutDlg, VersionLineFollowsTheNumberOfParts)
{
    // Only four dot-separated parts give the build form. An empty part counts, so the trailing dot
    // of 2.16.0. makes the fourth; two or five parts are copied whole.
    const std::pair<const char*, const char*> cases[] = {
        { "2.1.0.10028", "HDR Zentor 2 64-bit version 2.1.0, build 10028" },
        { "2.16.0.", "HDR Zentor 2 64-bit version 2.16.0, build " }, // four parts, the last empty
        { "2.16", "HDR Zentor 2 64-bit version 2.16" },
        { "1.2.3.4.5", "HDR Zentor 2 64-bit version 1.2.3.4.5" },
        { "", "HDR Zentor 2 64-bit version " },
    };
    for (const auto& [version, line] : cases)
        EXPECT_EQ(QString(line), AboutDlg::versionLine(QStringLiteral("HDR Zentor 2"), QString(version))) << version;
    // A part that looks like a placeholder is not substituted again.
    EXPECT_EQ(QString("A %1 64-bit version %2.%3.%4, build x"),
        AboutDlg::versionLine(QStringLiteral("A %1"), QStringLiteral("%2.%3.%4.x")));
}

TEST(AboutDlg, ShowsTheVersionsAndClosesRejected)
{
    AboutDlg dialog;
    EXPECT_EQ(QString("About HDR Zentor 2"), dialog.windowTitle());
    EXPECT_EQ(QString("HDR Zentor 2 64-bit version 2.1.0, build 10028"), dialog.versionLabel()->text());
    EXPECT_EQ(QString("<qt>Lumivex &trade; Core Library version 6.0.5407</qt>"), dialog.libraryLabel()->text());
    EXPECT_TRUE(dialog.licenseLabel()->text().contains(QLatin1String("View License Agreement")));
    EXPECT_TRUE(dialog.licenseLabel()->text().startsWith(QLatin1String("<a href=\"license\">")));
    EXPECT_EQ(QSize(660, 450), dialog.minimumSize());
    EXPECT_EQ(QSize(683, 620), dialog.maximumSize());
    EXPECT_EQ(nullptr, dialog.frame()); // the caller attaches it
    EXPECT_EQ(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/license_en.pdf"), AboutDlg::licenseUrl());
    EXPECT_TRUE(AboutDlg::licenseUrl().isLocalFile());

    // Attached before the click, because the signal is emitted during it.
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    // OK closes through reject, so a caller of exec() gets Rejected from it.
    dialog.okButton()->click();
    EXPECT_EQ(1, rejected.count());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
}

TEST(AboutDlg, WearsTheFrameWithOnlyACloseButton)
{
    hdrz::setSkinEnabled(true);
    AboutDlg dialog;
    dialog.ensureFrame(&dialog);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint); // no native caption besides ours
    ASSERT_NE(nullptr, dialog.frame());
    EXPECT_TRUE(dialog.frame()->isInForce());
    TitleBar* bar = dialog.frame()->titleBar();
    EXPECT_EQ(QString("About HDR Zentor 2"), bar->titleLabel()->text());
    // isVisibleTo asks whether the button would show along with the bar, which works although the
    // dialog is never shown.
    EXPECT_FALSE(bar->getMinButton()->isVisibleTo(bar));
    EXPECT_FALSE(bar->getMaxButton()->isVisibleTo(bar));
    EXPECT_TRUE(bar->getCloseButton()->isVisibleTo(bar));
    hdrz::setSkinEnabled(false);
}

} // namespace
