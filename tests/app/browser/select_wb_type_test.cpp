// The RAW white-balance choice: the user's pick decides, Cancel rejects.

#include "browser/select_wb_type.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Runs the dialog as the open helper does, picks entries with the keyboard and presses a button.
int run(SelectWbType& dialog, const QList<int>& downs, QDialogButtonBox::StandardButton press)
{
    // The zero-delay timer fires only once exec() below runs its event loop, so the lambda acts on
    // the open dialog. Its by-reference captures stay valid because exec() does not return before
    // the button click closes the dialog.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.comboBox()->setFocus();
        // Each entry is a signed run of key presses: { 2, -2 } sends Down twice, then Up twice, so
        // the list ends on entry 0 again.
        for (int steps : downs) {
            for (int i = 0; i < std::abs(steps); ++i)
                QTest::keyClick(dialog.comboBox(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        }
        QTest::mouseClick(dialog.buttonBox()->button(press), Qt::LeftButton);
    });
    return dialog.exec();
}

TEST(SelectWbType, TheUsersPickBecomesTheType)
{
    // The Cancel row expects type 2 with a rejected result: the pick is recorded as it is made and
    // is not undone, so the result has to be checked before the type is used.
    const struct {
        QList<int> downs;
        QDialogButtonBox::StandardButton press;
        int result;
        int type;
    } cases[] = {
        { {}, QDialogButtonBox::Ok, QDialog::Accepted, 0 },
        { { 1 }, QDialogButtonBox::Ok, QDialog::Accepted, 1 },
        { { 2, -2 }, QDialogButtonBox::Ok, QDialog::Accepted, 0 },
        { { 2 }, QDialogButtonBox::Cancel, QDialog::Rejected, 2 },
    };
    for (const auto& c : cases) {
        SelectWbType dialog;
        EXPECT_EQ(c.result, run(dialog, c.downs, c.press));
        EXPECT_EQ(c.type, dialog.wbType());
    }
    SelectWbType untouched;
    untouched.comboBox()->setCurrentIndex(2);
    EXPECT_EQ(0, untouched.wbType()) << "a change made by code is no choice";
    EXPECT_EQ(QSize(280, 150), untouched.size());
    EXPECT_EQ(QStringLiteral("As shot"), untouched.comboBox()->itemText(1));
}

} // namespace
