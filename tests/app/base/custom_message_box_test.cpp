// The application's message box: placement over its parent (centred and kept on the screen),
// translated button texts, the static helpers with their default button, the critical report,
// and answering a modal box through the exec hook or by hand.

#include "base/custom_frame.h"
#include "base/custom_message_box.h"
#include "base/skin_switch.h"
#include "base/title_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// What a hook saw of the box it answered.
struct Seen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::WindowFlags flags;
    bool framed = false;
};

// Answers every box by clicking `answer` and records what it saw.
class Answer {
public:
    // The hook captures `this`, so the object has to stay at its address while the hook is
    // installed. setExecHook hands back the hook it replaces, and the destructor reinstates that
    // one, so overlapping guards must end in reverse order of creation.
    explicit Answer(QMessageBox::StandardButton answer)
    {
        previous_ = CustomMessageBox::setExecHook([this, answer](CustomMessageBox& box) {
            ++calls;
            seen.icon = box.icon();
            seen.title = box.windowTitle();
            seen.text = box.text();
            seen.buttons = box.standardButtons();
            // defaultButton() is null for a box that has none; such a box is recorded as NoButton.
            seen.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
            seen.flags = box.windowFlags();
            seen.framed = box.frame() != nullptr;
            // `answer` must be one of the box's buttons, because button() returns null for one it
            // does not hold. The click ends the box and sets its result, so result() is read only
            // afterwards.
            box.button(answer)->click();
            return box.result();
        });
    }
    ~Answer() { CustomMessageBox::setExecHook(previous_); }
    int calls = 0;
    Seen seen;

private:
    CustomMessageBox::ExecHook previous_;
};

TEST(CustomMessageBoxPlacement, CentredOverTheParentAndKeptOnTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect parent;
        QSize box;
        QPoint expected;
    };
    // The corner is the parent's origin plus half the size difference, then limited to the screen.
    // Odd width: 10 + (801 - 300) / 2 = 260, the half pixel dropped. Right edge: 1100 + (200 -
    // 300) / 2 = 1050 is pulled back to 1280 - 300 = 980. For the oversized box the right-hand
    // limit is 1280 - 1400 = -120, so the left and top limits must win to give 0, 0.
    const Case cases[] = {
        { "centred", QRect(0, 0, 800, 600), QSize(300, 100), QPoint(250, 250) },
        { "odd width truncates", QRect(10, 20, 801, 600), QSize(300, 100), QPoint(260, 270) },
        { "parent narrower than the box", QRect(100, 100, 200, 80), QSize(300, 100), QPoint(50, 90) },
        { "kept off the left edge", QRect(0, 0, 200, 80), QSize(300, 100), QPoint(0, 0) },
        { "kept off the right and bottom edges", QRect(1100, 950, 200, 100), QSize(300, 120), QPoint(980, 904) },
        { "larger than the screen keeps its corner on it", QRect(0, 0, 1280, 1024), QSize(1400, 1100), QPoint(0, 0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CustomMessageBox::centredPosition(c.parent, c.box, screen)) << c.name;
    // Without a screen it is only centred.
    EXPECT_EQ(QPoint(-50, -10), CustomMessageBox::centredPosition(QRect(0, 0, 200, 80), QSize(300, 100), QRect()));
}

TEST(CustomMessageBox, AModalBoxAppearsCentredOverItsParent)
{
    hdrz::setSkinEnabled(true);
    QWidget parent;
    parent.setGeometry(40, 30, 700, 500);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    CustomMessageBox box(QMessageBox::Question, QStringLiteral("Warning"), QStringLiteral("Go on?"),
        QMessageBox::Yes | QMessageBox::No, &parent);
    QRect seen;
    // Queued before the blocking call, the zero timer fires inside the box's own event loop, so
    // the geometry is read while the box is open. The click is also what ends that loop and lets
    // execCentered return.
    QTimer::singleShot(0, &box, [&] {
        seen = box.frameGeometry();
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(QMessageBox::No, box.execCentered(true));
    const QRect parentGlobal(parent.mapToGlobal(QPoint(0, 0)), parent.size());
    // One pixel of slack, because QRect::center() and the centring both halve whole numbers and
    // drop the remainder.
    EXPECT_LE(std::abs(seen.center().x() - parentGlobal.center().x()), 1);
    EXPECT_LE(std::abs(seen.center().y() - parentGlobal.center().y()), 1);
    EXPECT_TRUE(parent.screen()->availableGeometry().contains(seen));

    // The box wears the frame: caption in the title bar, only the close button.
    ASSERT_NE(nullptr, box.frame());
    EXPECT_EQ(QString("Warning"), box.frame()->titleBar()->titleLabel()->text());
    EXPECT_FALSE(box.frame()->isResizable());
    hdrz::setSkinEnabled(false);
}

TEST(CustomMessageBox, NotCentredWhenNotAskedOrWithoutParent)
{
    QWidget parent;
    parent.setGeometry(40, 30, 700, 500);
    parent.show();
    CustomMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok, &parent);
    // The explicit position serves as a marker: centring would overwrite it, so reading back the
    // same point while the box is open shows that the box was left where it was.
    box.move(3, 4);
    QPoint seen;
    QTimer::singleShot(0, &box, [&] {
        seen = box.pos();
        box.accept();
    });
    box.execCentered(false);
    EXPECT_EQ(QPoint(3, 4), seen);

    CustomMessageBox lone(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
    // This differs from the first box's position, so a leftover 3, 4 in `seen` cannot pass for the
    // result. Centring is requested here, but there is no parent rectangle to centre over.
    lone.move(5, 6);
    QTimer::singleShot(0, &lone, [&] {
        seen = lone.pos();
        lone.accept();
    });
    lone.execCentered(true);
    EXPECT_EQ(QPoint(5, 6), seen);
}

TEST(CustomMessageBox, EscapeOnALoneOkAnswersOk)
{
    QWidget parent;
    // The static helper builds its box itself, so the test reaches it through activeModalWidget().
    // The timer has to be started first, since information() blocks until the box is answered.
    QTimer::singleShot(0, &parent, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(QMessageBox::Ok, CustomMessageBox::information(&parent, QStringLiteral("Info"), QStringLiteral("Done")));
}

TEST(CustomMessageBox, ButtonTextsComeFromTheCatalogueOnlyForButtonsHeldAtConstruction)
{
    CustomMessageBox full(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(QString("Yes"), full.button(QMessageBox::Yes)->text());
    EXPECT_EQ(QString("No"), full.button(QMessageBox::No)->text());
    EXPECT_EQ(QString("Cancel"), full.button(QMessageBox::Cancel)->text());

    // Buttons added later keep the toolkit's own texts (with their mnemonics).
    CustomMessageBox empty(nullptr);
    empty.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // A plain QMessageBox supplies the expected texts, as the toolkit's own can differ between
    // platforms and styles.
    QMessageBox plain;
    plain.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(plain.button(QMessageBox::Yes)->text(), empty.button(QMessageBox::Yes)->text());
    EXPECT_EQ(plain.button(QMessageBox::No)->text(), empty.button(QMessageBox::No)->text());
    EXPECT_NE(nullptr, empty.frame());
}

TEST(CustomMessageBox, StaticHelpersTakeIconButtonsAndDefault)
{
    QWidget parent;
    using Helper
        = int (*)(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons, QMessageBox::StandardButton);
    struct Case {
        Helper helper;
        QMessageBox::Icon icon;
    };
    // Default arguments are not part of a function pointer's type, so a call through this table
    // must pass all five arguments; the shorter form is called by name after the loop.
    const Case cases[] = {
        { &CustomMessageBox::information, QMessageBox::Information },
        { &CustomMessageBox::warning, QMessageBox::Warning },
        { &CustomMessageBox::critical, QMessageBox::Critical },
        { &CustomMessageBox::question, QMessageBox::Question },
    };
    for (const Case& c : cases) {
        // A new guard in each round starts `calls` at 0, so the count of 1 belongs to this helper
        // alone, and its hook is gone before the next round begins.
        Answer answer(QMessageBox::No);
        EXPECT_EQ(QMessageBox::No,
            c.helper(&parent, QStringLiteral("Caption"), QStringLiteral("Text"), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No));
        EXPECT_EQ(1, answer.calls);
        EXPECT_EQ(c.icon, answer.seen.icon);
        EXPECT_EQ(QString("Caption"), answer.seen.title);
        EXPECT_EQ(QString("Text"), answer.seen.text);
        EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, answer.seen.buttons);
        EXPECT_EQ(QMessageBox::No, answer.seen.defaultButton);
        EXPECT_TRUE(answer.seen.flags & Qt::MSWindowsFixedSizeDialogHint);
        EXPECT_TRUE(answer.seen.framed);
    }
    // The usual four-argument call still works; a question defaults to Yes and No.
    Answer yes(QMessageBox::Yes);
    EXPECT_EQ(QMessageBox::Yes, CustomMessageBox::question(&parent, QStringLiteral("c"), QStringLiteral("t")));
    EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, yes.seen.buttons);
}

TEST(CustomMessageBox, CriticalReportUsesTheApplicationName)
{
    Answer ok(QMessageBox::Ok);
    EXPECT_EQ(QMessageBox::Ok, showCriticalMessage(nullptr, QStringLiteral("The clipboard is busy."), 0));
    EXPECT_EQ(QMessageBox::Critical, ok.seen.icon);
    EXPECT_EQ(QString("HDR Zentor 2"), ok.seen.title);
    EXPECT_EQ(QString("The clipboard is busy."), ok.seen.text);
    EXPECT_EQ(QMessageBox::StandardButtons(QMessageBox::Ok), ok.seen.buttons);
    // A native owner changes nothing: the application's box is used.
    EXPECT_EQ(QMessageBox::Ok, showCriticalMessage(nullptr, QStringLiteral("x"), 1234));
    // Both calls ran under the same guard, hence 1 + 1. Had the second call shown a native box
    // instead, the hook would not have run and the count would have stayed at 1.
    EXPECT_EQ(2, ok.calls);
}

} // namespace
