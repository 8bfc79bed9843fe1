/*
 * Resolves the manual's path, then either hands its address to a replacement function or shows the
 * file in one reusable window. Both the replacement and the window are held in function-local
 * statics, so openUserManual() needs no owning object. The file is read when the window is
 * created; later calls bring that window forward and scroll it. Closing deletes it, and the next
 * call reads the file again.
 */
#include "shell/user_manual.h"

#include "base/custom_message_box.h"
#include "base/data_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

std::function<void(const QUrl&)>& opener()
{
    static std::function<void(const QUrl&)> instance;
    return instance;
}

QPointer<UserManualWindow>& openWindow()
{
    // The pointer turns null by itself when the window is deleted, whether by closing or along
    // with its parent, which is how openUserManual() knows to build a new one.
    static QPointer<UserManualWindow> window;
    return window;
}

} // namespace

QUrl userManualAddress(const QString& section)
{
    QString path = locateProgramData(QLatin1String(k_user_manual_file));
    if (path.isEmpty()) {
        const QStringList folders = programDataFolders();
        // With no data folder at all, the current directory is used, because first() must not be
        // called on an empty list.
        path = (folders.isEmpty() ? QDir::currentPath() : folders.first()) + QLatin1Char('/')
            + QLatin1String(k_user_manual_file);
    }
    QUrl address = QUrl::fromLocalFile(path);
    if (!section.isEmpty())
        address.setFragment(section);
    return address;
}

void setUserManualOpener(std::function<void(const QUrl&)> open)
{
    opener() = std::move(open);
}

void openUserManual(QWidget* parent, const QString& section)
{
    const QUrl address = userManualAddress(section);
    // The replacement is called before the file is looked for, so it gets the address even when
    // the manual is not installed.
    if (opener()) {
        opener()(address);
        return;
    }
    if (!QFile::exists(address.toLocalFile())) {
        CustomMessageBox::warning(parent, QCoreApplication::applicationName(),
            QCoreApplication::translate("UserManual", "The user manual is not installed. It was looked for in:\n%1")
                .arg(programDataFolders().join(QLatin1Char('\n'))),
            QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    QPointer<UserManualWindow>& window = openWindow();
    if (!window) {
        // A window of its own beside the asking one's window, which it goes with; it never keeps
        // the program running once the main window has closed.
        window = new UserManualWindow(parent != nullptr ? parent->window() : nullptr);
        window->setWindowFlag(Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setAttribute(Qt::WA_QuitOnClose, false);
        // The result can be ignored: on failure the window itself shows the reason.
        window->load(address.toLocalFile());
    }
    window->show();
    window->raise();
    window->activateWindow();
    window->showSection(section);
    // Once laid out at its size the heading goes to the top.
    QTimer::singleShot(0, window.data(), [target = window, section] {
        // The window is also the timer's context object, so a window deleted before the event loop
        // runs is not touched.
        if (target)
            target->showSection(section);
    });
}

UserManualWindow::UserManualWindow(QWidget* parent)
    : QDialog(parent)
    , browser_(new QTextBrowser(this))
{
    setWindowTitle(
        QCoreApplication::translate("UserManual", "%1 User Manual").arg(QCoreApplication::applicationName()));
    setObjectName(QStringLiteral("userManualWindow"));
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(760, 640);
}

bool UserManualWindow::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        browser_->setPlainText(QCoreApplication::translate("UserManual", "The user manual %1 cannot be read: %2")
                                   .arg(path, file.errorString()));
        return false;
    }
    // The Markdown import gives heading blocks their level, which showSection() relies on to find
    // them.
    browser_->setMarkdown(QString::fromUtf8(file.readAll()));
    return true;
}

bool UserManualWindow::showSection(const QString& section)
{
    if (section.isEmpty()) {
        browser_->verticalScrollBar()->setValue(0);
        return true;
    }
    QTextDocument* document = browser_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Ordinary paragraphs have level 0 and are passed over even if their text matches. The
        // comparison is exact, including case, and the first matching heading wins.
        if (block.blockFormat().headingLevel() == 0 || block.text().trimmed() != section)
            continue;
        // The heading at the top: the cursor to the end of the document, then back to it.
        QTextCursor cursor(block);
        // Scrolling moves only as far as needed to reveal the cursor. Coming from below, it stops
        // with the heading at the upper edge; a heading already visible at the end of the document
        // stays where it is.
        browser_->moveCursor(QTextCursor::End);
        browser_->setTextCursor(cursor);
        browser_->ensureCursorVisible();
        return true;
    }
    return false;
}
