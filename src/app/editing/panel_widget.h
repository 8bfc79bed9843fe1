#pragma once
// A vertical stack of collapsible panels: each entry is a 22-pixel title bar over a content
// widget that opens and closes in two timer steps; a scroll area that follows the stack's height;
// and the push button that carries a one-entry menu.

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QMenu;
class QTimer;

/// The title bar of a panel: a picture that tells the state (and flashes a "moving" picture for
/// 30 ms on every change) with the title drawn over it.
class IconLabel : public QWidget {
    Q_OBJECT

public:
    /// Style 0: dock title bar (text with a shadow); 1: operation; 2: selected; 3: disabled.
    explicit IconLabel(int style, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~IconLabel() override;

    void setTitle(const QString& title);
    QString title() const { return title_; }
    /// Chooses the picture set of a style; the constructor's style keeps deciding the shadow.
    void setTitleState(int style);
    void setOpened(bool opened);
    bool isOpened() const { return opened_; }
    /// The resource path of the picture shown now (empty before any).
    QString currentImage() const { return currentImage_; }

    static constexpr int k_flash_ms = 30;

signals:
    void signalClicked();
    void signalPresetBtnPressed();

public slots:
    void slotPresetBtnPressed();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showImage(const QString& path);

    QString title_;
    std::unique_ptr<QPixmap> pixmap_;
    QString currentImage_;
    bool opened_ = false;
    QString openImage_;
    QString closedImage_;
    QString movingImage_;
    int style_;
    int flashTimer_ = 0;
};

/// One entry of the stack: title bar, optional close button and header widget, and a content
/// widget shown below the title while open.
class PanelWidgetItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int k_title_height = 22;

    explicit PanelWidgetItem(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~PanelWidgetItem() override;

    /// Puts `content` into the item (closed); the item deletes it on destruction when `owns`,
    /// else gives it back to its former parent.
    void setContent(QWidget* content, bool owns);
    QWidget* content() const { return content_; }
    /// Whether the item deletes its content (true) or gives it back to its former parent when it goes.
    void setOwnsContent(bool owns) { ownsContent_ = owns; }
    void setTitle(const QString& title);
    void setIndex(int index) { index_ = index; }
    int index() const { return index_; }
    void setClosable(bool closable);
    void setTitleVisible(bool visible);
    void setHeaderWidget(QWidget* header, int offset);
    /// The content's open height; applied at once unless an animation runs.
    void setContentHeight(int height);
    int contentHeight() const { return contentHeight_; }
    void setOpened(bool open);
    bool isOpened() const { return opened_; }
    bool isAnimating() const;

    IconLabel* titleLabel() const { return titleLabel_; }
    QPushButton* closeButton() const { return closeButton_; }

signals:
    void signalChangeState(int index, bool opened);
    void signalResizedHeight();
    void signalClose(int index);
    void signalPresetClicked(int index);
    void signalOpenCloseButtonClicked(int index);

protected slots:
    void slotPressedOpenCloseButton();
    void slotPressedCloseButton();
    void slotPressedPresetButton();
    void closeOpenStep();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitle();
    void applySize();
    void startAnimation(bool open);

    bool ownsContent_ = true;
    QTimer* animationTimer_;
    int step_ = 1;
    QPushButton* closeButton_;
    IconLabel* titleLabel_;
    QPointer<QWidget> content_;
    QPointer<QWidget> formerParent_;
    int contentHeight_ = 0;
    int progress_ = 0;
    bool opened_ = false;
    bool closable_ = false;
    int index_ = -1;
    bool titleVisible_ = true;
    QWidget* headerWidget_ = nullptr;
    int headerOffset_ = 0;
};

/// The stack of panels, laid out top to bottom at their own heights, with exclusive groups.
class PanelWidget : public QWidget {
    Q_OBJECT

public:
    explicit PanelWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~PanelWidget() override;

    /// Appends an item for `content`; returns its index.
    int addItem(QWidget* content, const QString& title, bool closable = false);
    void insertItem(QWidget* content, const QString& title, int index, bool closable = false);
    int count() const { return items_.size(); }
    /// The item, or null for an index outside the list.
    PanelWidgetItem* item(int index) const;
    void setItemOpened(int index, bool open);
    void setItemContentHeight(int index, int height);
    void removeItem(QWidget* content);
    /// An exclusive group: at most one of these items is open.
    void addGroup(const QList<int>& group);
    void clearGroups();
    void setStretchLast(bool stretch) { stretchLast_ = stretch; }
    void setLayoutEnabled(bool enabled) { layoutEnabled_ = enabled; }
    bool isLayoutEnabled() const { return layoutEnabled_; }
    int current() const { return current_; }
    int previous() const { return previous_; }
    QList<QList<int>> groups() const { return groups_; }

signals:
    void signalChangeState(int index, bool opened);
    void signalDisposItams(int height);
    void signalPresetClicked(int index);
    void signalChangeCurrent(int index);
    void signalDeleteItem(int index);

public slots:
    virtual void slotDisposeItems();
    void slotOpenCloseButtonClicked(int index);

protected slots:
    void slotChangeState(int index, bool opened);
    void slotCloseItem(int index);
    void slotPresetClicked(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PanelWidgetItem* createItem(QWidget* content, const QString& title, bool closable);
    void removeItemAt(int index);
    void renumber();

    bool layoutEnabled_ = true;
    bool stretchLast_ = false;
    bool adding_ = false;
    int current_ = 0;
    int previous_ = 0;
    QList<PanelWidgetItem*> items_;
    QList<QList<int>> groups_;
};

/// The scroll area that hosts a stack and keeps its scroll range equal to the stack's height.
class PanelScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit PanelScrollArea(QWidget* parent = nullptr);
    void setPanelWidget(PanelWidget* panel);
    PanelWidget* panelWidget() const { return panel_; }

protected slots:
    void slotDisposItams(int height);

private:
    PanelWidget* panel_ = nullptr;
};

/// A push button that also carries a menu with one entry ("Open in <...>" until renamed).
class ButtonPopupMenuWidget : public QPushButton {
    Q_OBJECT

public:
    explicit ButtonPopupMenuWidget(QWidget* parent = nullptr);
    void setMenuItemText(const QString& text);
    QMenu* popupMenu() const { return menu_; }
    QAction* menuAction() const { return action_; }

signals:
    void signalMenuItemClicked();

private:
    QMenu* menu_;
    QAction* action_;
};
