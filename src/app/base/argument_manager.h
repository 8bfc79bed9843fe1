#pragma once
// The command line of a host application: image paths, options and ".lrexportdata" option files.

#include "base/passed_over_file.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class ArgumentHandler;

/// Turns an argument list into input files, option values by group, and a call of every
/// registered handler.
class ArgumentManager : public QObject {
    Q_OBJECT
public:
    /// Builds the option table; nothing parsed, no handlers.
    explicit ArgumentManager(QObject* parent = nullptr);

    /// Fills files, options and values from the arguments. An argument ending in
    /// ".lrexportdata" is an option file: its lines starting with "-" join the options at its
    /// place, and the file is deleted afterwards, read or not.
    void parse(const QStringList& arguments);
    /// parse(), then (unless checkParsed refuses) every handler in registration order and then
    /// `handled`; true when any handler returned true.
    bool handle(const QStringList& arguments, bool flag);
    /// Appends the handler (not owned) and gives it this manager.
    void registerHandler(ArgumentHandler* handler);
    /// Removes the handler; nothing when it is not registered.
    void unregisterHandler(ArgumentHandler* handler);

    /// The value stored for a group by the last parse; false when none.
    QVariant value(const QString& group) const;
    int fileCount() const { return files_.size(); }
    const QStringList& files() const { return files_; }
    /// The arguments of the last parse that are neither options nor files of an image type this
    /// program opens (the first argument, the program itself, not counted), in order.
    const QStringList& unusableFiles() const { return unusable_; }
    /// The option texts of the last parse, in order.
    const QStringList& options() const { return options_; }

    /// Takes `path` out of files() and notes it as passed over, with why in a user's words: a
    /// file that cannot be read is named to the user and the hand-off goes on with the rest.
    /// `notMerged`: a picture that can be read but not merged with the others.
    void passOver(const QString& path, const QString& reason, bool notMerged = false);
    /// Takes `path` out of files() without naming it: a handler has dealt with it as the user chose
    /// (a merge the user cancelled).
    void dropFile(const QString& path);
    /// The files of the last hand-off that were passed over, in the order they were noted.
    const QList<PassedOverFile>& passedOver() const { return passedOver_; }
    /// Notes what a handler has to tell of the hand-off (a merge that failed, frames merged
    /// without alignment), to be told with the files passed over once every handler has run.
    void addNotice(const QString& text);
    const QStringList& notices() const { return notices_; }
    /// Everything to tell of the last hand-off in one text: the files passed over, one line each
    /// (passedOverLines), then each notice, a blank line between; empty when there is nothing.
    QString report() const;

    /// Asked by handle() after parsing, before the first handler: false keeps the command line
    /// from every handler (the plug-in program refuses a hand-off whose images cannot be read).
    /// Unset: every handler is called.
    std::function<bool()> checkParsed;
    /// Called by handle() once every handler has run: the programs tell report() (and the plug-in
    /// program answers its host first). Unset: nothing.
    std::function<void()> handled;

private:
    struct Option {
        QVariant value;
        QString group;
    };

    void readOptionFile(const QString& path);
    bool isValuedOption(const QString& argument) const;

    QMap<QString, Option> table_;
    QMap<QString, QVariant> values_;
    bool parsed_ = false;
    QStringList files_;
    QStringList unusable_;
    QStringList options_;
    QList<PassedOverFile> passedOver_;
    QStringList notices_;
    QList<ArgumentHandler*> handlers_;
};
