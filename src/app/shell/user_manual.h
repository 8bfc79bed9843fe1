#pragma once
// The user manual the program ships: found among the program's data and shown in a window of
// its own, so that it opens without any other program installed.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QTextBrowser;

/// The manual's file name in the program's data folder.
inline constexpr char k_user_manual_file[] = "user-manual.md";
/// The section the Tutorial entries open at.
inline constexpr char k_tutorial_section[] = "Tutorial";

/// The shipped manual as a local-file address, with `section` (a heading's text) as its fragment;
/// the address of the file where it is expected (the first data folder) when it is not installed.
QUrl userManualAddress(const QString& section = QString());

/// Shows the manual at `section` in the manual window (one for the program, brought to the front
/// when it is already open). When the manual is not installed, a message says so and where it was
/// looked for. Tests replace what opening does through setUserManualOpener.
void openUserManual(QWidget* parent, const QString& section = QString());

/// Replaces what openUserManual does with `opener`, which gets the address; an empty function
/// restores the window.
void setUserManualOpener(std::function<void(const QUrl&)> opener);

/// A window showing the manual, a Markdown text, with its headings as places to go to.
class UserManualWindow : public QDialog {
    Q_OBJECT

public:
    explicit UserManualWindow(QWidget* parent = nullptr);

    /// Reads and shows the file; false (and the window shows why) when it cannot be read.
    bool load(const QString& path);
    /// Scrolls so that the heading whose text is `section` is at the top; false when there is none.
    bool showSection(const QString& section);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};
