#pragma once
// The main window's central widget: the document tabs over the image area.

#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class ImageContext;
class QPushButton;
class QSignalMapper;
class QTabBar;
class SceneWidget;
class WelcomeWidget;

/// The document tab bar along the top and, below it, the image area where documents show. It
/// mirrors the document list without owning documents: a tab is added for each new document and
/// removed only after the document list agreed (signalRemoveTab). Each tab has its close button
/// on the left, mapped to the tab's index; every removal maps the remaining buttons again. Until
/// a document is loaded the welcome screen fills the area (unless turned off). GUI thread only.
class TabbedImageWidget : public QWidget {
    Q_OBJECT
public:
    /// Height of the tab bar while it is shown.
    static constexpr int k_tab_bar_height = 25;

    explicit TabbedImageWidget(QWidget* parent = nullptr);
    ~TabbedImageWidget() override;

    /// Builds the welcome screen (shown when enabled), the tab bar (closable tabs, document mode,
    /// not expanding, no base line, the previous tab selected after removing the current one),
    /// the hidden image area and the close-button mapper.
    void setupTabs();
    /// Always 25, whether the tab bar is shown or not (dialogs are centred with it).
    int tabBarHeight() const { return k_tab_bar_height; }
    /// The height the layout gives the tab bar: 25 while shown, 0 when hidden.
    int visibleTabBarHeight() const { return tabBarHeight_; }
    /// Shows the tab bar (height 25) or hides it (height 0, and the welcome screen with it).
    void setTabBarVisible(bool visible);
    QTabBar* tabBar() const;
    WelcomeWidget* welcomeWidget() const;
    /// The widget that hosts the main view.
    SceneWidget* imageArea() const;
    QSignalMapper* closeButtonMapper() const { return mapper_; }
    /// The close button of tab `index`; null when there is none.
    QPushButton* closeButton(int index) const;

    /// The close button's style sheet for a document with (true) or without unsaved changes.
    static QString closeButtonStyleSheet(bool modified);

signals:
    /// The current tab changed to a valid index.
    void signalTabChange(int index);
    /// Declared for the document list; not emitted.
    void signalAddTab(int index);
    /// Before a tab is closed: the receiver sets `allowed` (it may ask to save first).
    void signalRemoveTab(int index, bool& allowed);
    /// The last tab was closed.
    void signalTabsCountIsEmpty();

public slots:
    /// Emits signalTabChange(index) for index >= 0.
    void slotCurrentChanged(int index);
    /// Makes tab `index` current; an index out of range is ignored.
    void slotSetCurrentTab(int index);
    /// Asks for tab `index` to be closed and closes it when allowed.
    void slotCloseTab(int index);
    /// The same, answering the decision in `allowed` (the caller's flag is passed on as is).
    void slotCloseTab(int index, bool& allowed);
    /// The current tab index, -1 without tabs.
    void slotGetCurrentIndex(int& index);
    /// A tab for a new document (file name with or without folder) made current; the
    /// "*" marker and close images follow `modified`.
    void slotAddTab(const QString& fileName, bool modified);
    /// Closes the current tab when allowed.
    void slotCloseTab();
    /// Closes every tab, front first; stops at the first tab whose close is refused.
    void slotCloseAllTabs();
    /// The next tab, from the last back to the first.
    void slotNextTab();
    /// The previous tab, from the first round to the last.
    void slotPreviousTab();
    /// Shows the image area while a document is loaded; otherwise the welcome screen when
    /// enabled.
    void slotIsImageLoaded(bool loaded);
    /// The current tab's text, tool tip and close images for the current document's name and
    /// state.
    void slotFileNameChanged(const QString& fileName, bool modified);
    /// A tab for a new document, made current, named after it (null: nothing happens).
    void slotAddImage(QSharedPointer<ImageContext> document);
    /// The current tab follows the document's name and state (null: nothing happens).
    void slotFileNameChanged(QSharedPointer<ImageContext> document);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// Runs the close steps for tab `index`; answers whether it was closed.
    bool closeTab(int index, bool& allowed);
    void remapCloseButtons();
    void placeChildren();

    QPointer<WelcomeWidget> welcome_;
    QPointer<QTabBar> tabBar_;
    QPointer<SceneWidget> imageArea_;
    QSignalMapper* mapper_ = nullptr;
    int tabBarHeight_ = k_tab_bar_height;
};
