#pragma once
// Most-recently-used lists kept in the settings store and shown as a fixed set of actions that
// are created once and relabelled whenever the list changes.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QComboBox;
class QMenu;

/// The shared part of a recent list: its key, its length limit and its actions.
class RecentFiles : public QObject {
    Q_OBJECT

public:
    RecentFiles(QObject* parent, int maxCount, const QString& key);
    /// Deletes every action, first to last.
    ~RecentFiles() override;

    /// Puts a path at the head of the stored list.
    virtual void addFile(const QString& path) = 0;
    /// The text shown for a stored path.
    virtual QString displayName(const QString& path) const = 0;
    /// Relabels the actions from the stored list.
    virtual void updateActions() = 0;
    /// Creates maxCount actions wired to `receiver`.
    virtual void createActions(QObject* receiver) = 0;

    /// Creates the actions (the parent receives them), adds them and a separator to `menu`, labels them.
    void addToMenu(QMenu* menu);
    /// Creates actions and appends an item for every labelled one to `combo` (the action as data).
    void fillComboBox(QComboBox* combo);
    bool contains(QAction* action) const;
    /// The stored list (empty when there is none or it is not a list).
    QStringList storedList() const;

    int maxCount() const { return maxCount_; }
    QString key() const { return key_; }
    QList<QAction*> actions() const { return actions_; }
    QAction* separator() const { return separator_; }

protected:
    void store(const QStringList& list) const;
    /// Shows the first n actions with their texts and data and hides the rest; the separator
    /// shows when n > 0.
    void showEntries(const QStringList& list, const std::function<void(QAction*, int, const QString&)>& label);

    int maxCount_;
    QString key_;
    QList<QAction*> actions_;
    QAction* separator_ = nullptr;
};

/// The recent image files of the File menu and the welcome screen: entries whose files are gone
/// vanish at construction and at every relabelling.
class RecentFilesImages : public RecentFiles {
    Q_OBJECT

public:
    static constexpr int k_max_count = 10;
    static constexpr char k_key[] = "Recent Files/recentFileList";

    RecentFilesImages(QObject* parent, int maxCount = k_max_count, const QString& key = QString::fromLatin1(k_key));

    void addFile(const QString& path) override;
    void removeFile(const QString& path);
    /// The absolute path; past 60 characters the first 60 characters of `path` and "...".
    QString displayName(const QString& path) const override;
    /// "&<n> <name>" for each existing entry, the entry as data.
    void updateActions() override;
    /// Hidden actions owned by the list, triggering the receiver's slotOpenRecentFile().
    void createActions(QObject* receiver) override;

private:
    void purgeMissing();
};
