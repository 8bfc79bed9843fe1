#pragma once
// The main window's central widget: the document tabs over the image area.

#include <QPointer>
#include <QWidget>

class QTabBar;
class WelcomeWidget;

/// The document tab bar along the top and, below it, the area where documents show. Tabs come
/// with the documents; until one is open the welcome screen fills the area (unless turned off).
class TabbedImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit TabbedImageWidget(QWidget* parent = nullptr);

    /// Builds the welcome screen (shown when enabled) and the tab bar (closable tabs, document
    /// mode, not expanding, no base line).
    void setupTabs();
    /// 25 while the tab bar is shown, 0 when hidden.
    int tabBarHeight() const { return tabBarHeight_; }
    /// Shows the tab bar (height 25) or hides it (height 0, and the welcome screen with it).
    void setTabBarVisible(bool visible);
    QTabBar* tabBar() const;
    WelcomeWidget* welcomeWidget() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    QPointer<WelcomeWidget> welcome_;
    QPointer<QTabBar> tabBar_;
    int tabBarHeight_ = 25;
};
