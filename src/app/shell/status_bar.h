#pragma once
// The main window's status bar: monitor-profile and toning menus, display brightness in EV
// steps, the bright-point pipette, zoom controls and readouts, and which image of a document
// is shown. It stays hidden; other parts read its state and its slots keep it in step.

#include "base/preset_item.h"
#include "display/historic_image.h"
#include "view/scene.h"

#include <QPushButton>
#include <QSize>
#include <QStatusBar>
#include <QString>

#include <array>

class CurrentImageEx;
class PresetMenu;
class QComboBox;
class QIcon;
class QLabel;
class QMenu;
class RecentFilesICC;
class SliderDblClick;
class ZoomManager;

/// A status-bar button: no keyboard use; the space key goes on to the parent.
class PushButtonStatusBar : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

/// The status bar.
class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    /// Display-brightness offsets (EV) of the brightness slider's positions 0 to 58.
    static constexpr int k_ev_steps = 59;
    static const std::array<float, k_ev_steps> k_ev_table;

    /// `zoom` gives the zoom slider its step count and current index (none: one step).
    explicit StatusBar(QWidget* parent, ZoomManager* zoom = nullptr);
    ~StatusBar() override;

    /// "%1 Mpx" with w·h/10⁶ cut (not rounded) to one decimal.
    static QString megapixelText(int width, int height);
    /// Cuts a number's text after `digits` decimals (at the first "," or else the first ".").
    static QString cutDecimals(const QString& text, int digits);
    /// The size text of one image of a document's set (0 screen size, 1 full size): with a
    /// prefix "prefix (WxH, m)", without "WxH (m)"; the prefix alone when there is no such image.
    static QString imageSizeText(const CurrentImageEx* images, int kind, const QString& prefix);

    float displayBrightness() const { return displayBrightness_; }
    RecentFilesICC* recentProfiles() const { return recentProfiles_; }
    QMenu* profileMenu() const { return profileMenu_; }
    PresetMenu* toningMenu() const { return toningMenu_; }
    QLabel* evLabel() const { return evLabel_; }
    QLabel* zoomLabel() const { return zoomLabel_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    SliderDblClick* brightnessSlider() const { return brightnessSlider_; }
    SliderDblClick* zoomSlider() const { return zoomSlider_; }
    QComboBox* imageKindBox() const { return imageKindBox_; }
    PushButtonStatusBar* profileButton() const { return profileButton_; }
    PushButtonStatusBar* brightPointButton() const { return brightPointButton_; }
    PushButtonStatusBar* resetButton() const { return resetButton_; }
    PushButtonStatusBar* downButton() const { return downButton_; }
    PushButtonStatusBar* upButton() const { return upButton_; }
    PushButtonStatusBar* actualPixelsButton() const { return actualPixelsButton_; }
    PushButtonStatusBar* zoomOutButton() const { return zoomOutButton_; }
    PushButtonStatusBar* zoomInButton() const { return zoomInButton_; }
    PushButtonStatusBar* fitButton() const { return fitButton_; }
    PushButtonStatusBar* toningButton() const { return toningButton_; }
    PushButtonStatusBar* toningMenuButton() const { return toningMenuButton_; }

    /// Shows the size texts of a document's images (none: resets the bar).
    void updateImageSizes(const CurrentImageEx* images);
    /// Profile selection: a usable profile becomes the monitor profile through the recent
    /// list; otherwise the user is told "Can't use this profile".
    void applyMonitorProfile(const QString& path);

signals:
    void signalChangeImageTypeMode(enumImageType mode);
    void signalDisplayBrightnessChanged(float ev);
    void signalColorspaceChanged();
    void signalSetCurrentPipetteTool(enumToolType tool, bool on);
    void signalToningPresetApply(PresetItem preset);
    void signalGetImageTypeMode(enumImageType& mode);
    void signalShowPreferences(int page);

public slots:
    void slotRenderingIntent();
    void slotLoadMonitorProfile();
    void slotClearICCList();
    void slotColorProfile();
    void slotResetStatusBar();
    void slotSelectBrightPoint();
    void slotDisplayBrightnessUp();
    void slotDisplayBrightnessDown();
    void slotDisplayBrightnessReset();
    void slotSetDisplayBrightness(int position);
    void slotDisplayBrightnessUpdate();
    void slotSetLabelZoomValue(float zoom);
    void slotChangeImagePreviewComboBox(int index);
    void slotPresetApply(PresetItem preset);
    void slotPresetCreate(PresetItem& preset);
    void slotPresetDefault();
    void slotReloadSettings();
    void slotGetImageTypeMode(enumImageType& mode);
    void slotSetImageTypeMode(enumImageType mode);
    void slotSetDisplayBrightness(float ev);
    void slotToningPresetClicked(bool checked);
    void slotChangedToning(PresetItem preset, bool checked);
    void slotChangeTool(enumToolType tool);
    void slotUpdateZoomToFit(bool checked);
    void slotUpdateZoomToFit();
    void slotManageTintPresets(bool checked);
    void slotUpdateStatusBar(int tab);
    void slotUpdateStatusBar();
    void slotZoomToFit();

private:
    void setupControls();
    void createProfileMenu();
    void createToningMenu();
    PushButtonStatusBar* makeButton(const char* text, const QIcon& icon);
    static QIcon makeStateIcon(const QString& normal, const QString& on);
    /// Readout and signal after a button moved the brightness slider.
    void announceBrightness();
    void setZoomSliderToCurrent();

    const QSize buttonSize_ { 26, 26 };
    ZoomManager* zoom_;
    PushButtonStatusBar* profileButton_ = nullptr;
    PushButtonStatusBar* brightPointButton_ = nullptr;
    PushButtonStatusBar* resetButton_ = nullptr;
    PushButtonStatusBar* downButton_ = nullptr;
    PushButtonStatusBar* upButton_ = nullptr;
    PushButtonStatusBar* actualPixelsButton_ = nullptr;
    PushButtonStatusBar* zoomOutButton_ = nullptr;
    PushButtonStatusBar* zoomInButton_ = nullptr;
    PushButtonStatusBar* fitButton_ = nullptr;
    PushButtonStatusBar* toningButton_ = nullptr;
    PushButtonStatusBar* toningMenuButton_ = nullptr;
    QLabel* evLabel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    SliderDblClick* brightnessSlider_ = nullptr;
    SliderDblClick* zoomSlider_ = nullptr;
    QMenu* profileMenu_ = nullptr;
    PresetMenu* toningMenu_ = nullptr;
    RecentFilesICC* recentProfiles_ = nullptr;
    QComboBox* imageKindBox_ = nullptr;
    float displayBrightness_ = 0.f;
    signed char imageKindMode_ = 1;
};
