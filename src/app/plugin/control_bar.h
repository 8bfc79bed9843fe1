#pragma once
// The plug-in program's bottom bar: Save (back to the host), Cancel, Help and Preferences.

#include <QToolBar>
#include <QUrl>

class ControlWidget;
class QMenu;
class QPushButton;

/// A fixed tool bar along the bottom edge holding a ControlWidget. It only emits signals and
/// opens the help addresses; the application manager connects it.
class ControlBar : public QToolBar {
    Q_OBJECT

public:
    static constexpr char k_convert_to_key[] = "Settings/convertTo";
    static constexpr char k_layers_key[] = "Settings/Layers";
    static constexpr char k_can_do_32bit_layers_key[] = "Settings/canDo32BitLayers";

    explicit ControlBar(QWidget* parent);
    ~ControlBar() override;

    /// The home page on the site's base address: "redirect.php?go=Homepage", with "&lang=de" for German.
    static QUrl homePageAddress(int language);

    ControlWidget* controlWidget() const { return widget_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QPushButton* saveButton() const;
    QPushButton* cancelButton() const;

signals:
    void save();
    void cancel();
    void settings();
    void signalUpdateCheck();

public slots:
    void enableSaveButton(bool enable);
    void enableSaveButton();
    void updateBarUI();
    void setConvertTo(int mode);
    /// Emits save() unless the stored choices ask for 32-bit layers that the host cannot take;
    /// then it warns instead.
    void checkLayerCapability();
    void slotUserManual();
    void slotVisitWebsite();
    /// Emits signalUpdateCheck(), then runs the update check as a user request.
    void slotUpdateCheck();

private:
    ControlWidget* widget_ = nullptr;
    QMenu* helpMenu_ = nullptr;
};
