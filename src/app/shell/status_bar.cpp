/*
 * Builds the bar's controls, turns user actions into signals, and gives outside code slots that
 * set the controls. Brightness runs through one slider whose position indexes k_ev_table: a move
 * refreshes the EV text and displayBrightness_, and a separate signal then announces the value.
 * Profile choices go through the recent-profile list, toning choices through a preset menu that is
 * rebuilt on reload. Several slots rely on Qt not emitting clicked or activated when code calls
 * setChecked() or setCurrentIndex(), which keeps outside updates from looping back as user input.
 */
#include "shell/status_bar.h"

#include "base/custom_message_box.h"
#include "display/current_image_ex.h"
#include "display/image_converter.h"
#include "editing/slider_helpers.h"
#include "preferences/profile_source.h"
#include "presets/preset_menu.h"
#include "shell/recent_files.h"
#include "view/zoom_manager.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

// The profile menu's own texts are not translated.
constexpr const char* k_intents[] = { "Perceptual", "Saturation", "Relative Colorimetric", "Absolute Colorimetric" };

// The pipette tool of the bright point.
constexpr auto k_bright_point_tool = static_cast<enumToolType>(1);

QString statusbarImage(const char* name)
{
    return QStringLiteral(":/statusbar/sources/themes/statusbar/") + QLatin1String(name);
}

QString iconsImage(const char* name)
{
    return QStringLiteral(":/icons/sources/themes/") + QLatin1String(name);
}

} // namespace

// QPushButton's own handler is not called, so Enter and the arrow keys neither click the button
// nor move the focus. An accepted event ends here.
void PushButtonStatusBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space)
        event->ignore();
    else
        event->accept();
}

// Steps are one EV beyond ±6, a half between 3 and 6, and about a third within ±3. The values must
// stay in ascending order for the search in slotSetDisplayBrightness(float), and the ends must
// match its clamp limits. Position 29, the middle of 0 to 58, holds 0 EV; the slider's start,
// default and reset positions are computed as that middle.
const std::array<float, StatusBar::k_ev_steps> StatusBar::k_ev_table = { -20.f, -19.f, -18.f, -17.f, -16.f, -15.f,
    -14.f, -13.f, -12.f, -11.f, -10.f, -9.f, -8.f, -7.f, -6.f, -5.5f, -5.f, -4.5f, -4.f, -3.5f, -3.f, -2.67f, -2.33f,
    -2.f, -1.67f, -1.33f, -1.f, -0.67f, -0.33f, 0.f, 0.33f, 0.67f, 1.f, 1.33f, 1.67f, 2.f, 2.33f, 2.67f, 3.f, 3.5f, 4.f,
    4.5f, 5.f, 5.5f, 6.f, 7.f, 8.f, 9.f, 10.f, 11.f, 12.f, 13.f, 14.f, 15.f, 16.f, 17.f, 18.f, 19.f, 20.f };

StatusBar::StatusBar(QWidget* parent, ZoomManager* zoom)
    : QStatusBar(parent)
    , zoom_(zoom)
{
    // Created first because setupControls() calls createProfileMenu(), which fills its menu from
    // this list.
    recentProfiles_ = new RecentFilesICC(this, RecentFilesICC::k_max_count);
    connect(recentProfiles_, &RecentFilesICC::colorspaceChanged, this, &StatusBar::slotRenderingIntent);
    displayBrightness_ = 0.f;
    setupControls();
}

// The deleted objects also have Qt parents, but a QObject leaves its parent's child list when it
// is destroyed, so the base destructor does not delete them a second time.
StatusBar::~StatusBar()
{
    delete recentProfiles_;
    recentProfiles_ = nullptr;
    delete toningButton_;
    delete toningMenuButton_;
}

// The `on` picture is used for the checked state in Active and Selected mode only; a checked
// button in Normal mode keeps `normal`. Qt derives the disabled look itself.
QIcon StatusBar::makeStateIcon(const QString& normal, const QString& on)
{
    QIcon icon;
    icon.addFile(normal, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(normal, QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(normal, QSize(), QIcon::Active, QIcon::Off);
    icon.addFile(normal, QSize(), QIcon::Selected, QIcon::Off);
    icon.addFile(on, QSize(), QIcon::Active, QIcon::On);
    icon.addFile(on, QSize(), QIcon::Selected, QIcon::On);
    return icon;
}

// The button comes back disabled and unconnected; setupControls() enables the profile button,
// slotChangeTool() the bright-point button.
PushButtonStatusBar* StatusBar::makeButton(const char* text, const QIcon& icon)
{
    auto* button = new PushButtonStatusBar(this);
    button->setFixedSize(buttonSize_);
    button->setFlat(true);
    button->setToolTip(tr(text));
    button->setStatusTip(tr(text));
    button->setEnabled(false);
    if (!icon.isNull())
        button->setIcon(icon);
    button->setAutoDefault(false);
    return button;
}

void StatusBar::setupControls()
{
    setStyleSheet(QStringLiteral("QStatusBar::item {border-style:none;}"));

    profileButton_ = makeButton(
        "Monitor Color Profile", makeStateIcon(statusbarImage("profile.png"), statusbarImage("profile-hover.png")));
    profileButton_->setEnabled(true);
    addPermanentWidget(profileButton_, 0);

    auto* toningGroup = new QWidget(this);
    // The integer divisions have to agree: 26 * 5 / 4 gives 32, and the two buttons take 26 and 26
    // / 4 = 6, which fills the group exactly.
    toningGroup->setFixedSize(buttonSize_.width() * 5 / 4, buttonSize_.height());
    auto* grid = new QGridLayout(toningGroup);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    toningButton_
        = makeButton("Choose Toning", makeStateIcon(statusbarImage("bandw.png"), statusbarImage("bandw.png")));
    toningButton_->setCheckable(true);
    toningMenuButton_
        = makeButton("Choose Toning", makeStateIcon(statusbarImage("b_w_arrow.png"), statusbarImage("b_w_arrow.png")));
    toningMenuButton_->setFixedSize(buttonSize_.width() / 4, buttonSize_.height());
    grid->addWidget(toningButton_, 0, 0);
    grid->addWidget(toningMenuButton_, 0, 1);
    connect(toningButton_, &QPushButton::clicked, this, &StatusBar::slotToningPresetClicked);
    addPermanentWidget(toningGroup, 0);

    // Must exist before the brightness slider, whose first setValue() already writes the EV text
    // through slotSetDisplayBrightness().
    evLabel_ = new QLabel(QStringLiteral("EV:"), this);
    evLabel_->setMinimumWidth(65);
    addPermanentWidget(evLabel_, 0);

    QIcon bright;
    bright.addFile(QStringLiteral(":/pipette/sources/themes/pipette/bright.png"), QSize(), QIcon::Normal, QIcon::Off);
    bright.addFile(QStringLiteral(":/pipette/sources/themes/pipette/dragpip.png"), QSize(), QIcon::Active, QIcon::On);
    brightPointButton_ = makeButton("Select Bright Point", bright);
    brightPointButton_->setCheckable(true);
    connect(brightPointButton_, &QPushButton::clicked, this, [this] { slotSelectBrightPoint(); });
    addPermanentWidget(brightPointButton_, 0);

    resetButton_ = makeButton(
        "Reset Display Brightness", makeStateIcon(statusbarImage("to0.png"), statusbarImage("to0-hover-pressed.png")));
    connect(resetButton_, &QPushButton::clicked, this, &StatusBar::slotDisplayBrightnessReset);
    connect(resetButton_, &QPushButton::pressed, this, &StatusBar::slotDisplayBrightnessReset);
    addPermanentWidget(resetButton_, 0);

    downButton_ = makeButton(
        "Display Brightness Down", makeStateIcon(iconsImage("minusicon.png"), iconsImage("minusicon.png")));
    connect(downButton_, &QPushButton::clicked, this, &StatusBar::slotDisplayBrightnessDown);
    connect(downButton_, &QPushButton::pressed, this, &StatusBar::slotDisplayBrightnessDown);
    addPermanentWidget(downButton_, 0);

    brightnessSlider_ = new SliderDblClick(Qt::Horizontal, this);
    brightnessSlider_->setToolTip(tr("Display Brightness Up/Down"));
    brightnessSlider_->setStatusTip(tr("Display Brightness Up/Down"));
    // Connected before setValue(), so that the starting position fills the EV label. A value
    // change updates only the readout and the stored value; the outward signal waits for
    // signalSliderDblClickReleased.
    connect(brightnessSlider_, &QSlider::valueChanged, this, qOverload<int>(&StatusBar::slotSetDisplayBrightness));
    brightnessSlider_->setEnabled(false);
    brightnessSlider_->setRange(0, k_ev_steps - 1);
    brightnessSlider_->setValue((k_ev_steps - 1) / 2);
    brightnessSlider_->setFixedWidth(150);
    brightnessSlider_->setDefaultValue((k_ev_steps - 1) / 2);
    connect(brightnessSlider_, &SliderDblClick::signalSliderDblClickReleased, this,
        &StatusBar::slotDisplayBrightnessUpdate);
    addPermanentWidget(brightnessSlider_, 0);

    upButton_ = makeButton(
        "Display Brightness Up", makeStateIcon(statusbarImage("plus.png"), statusbarImage("plus-hover-pressed.png")));
    connect(upButton_, &QPushButton::clicked, this, &StatusBar::slotDisplayBrightnessUp);
    connect(upButton_, &QPushButton::pressed, this, &StatusBar::slotDisplayBrightnessUp);
    addPermanentWidget(upButton_, 0);

    infoLabel_ = new QLabel(this);
    infoLabel_->setMinimumWidth(1);
    addPermanentWidget(infoLabel_, 0);
    addPermanentWidget(new QLabel(this), 1);

    sizeLabel_ = new QLabel(this);
    sizeLabel_->setMinimumWidth(100);
    addPermanentWidget(sizeLabel_, 0);

    imageKindBox_ = new QComboBox(this);
    // The order is fixed: updateImageSizes() replaces the texts by index, and the mode slots use
    // index 0 or 1 directly as the image type.
    imageKindBox_->addItem(tr("Screen Copy"));
    imageKindBox_->addItem(tr("Full Size"));
    imageKindBox_->setFixedWidth(200);
    connect(imageKindBox_, &QComboBox::activated, this, &StatusBar::slotChangeImagePreviewComboBox);
    imageKindBox_->setCurrentIndex(1);
    addPermanentWidget(imageKindBox_, 50);
    imageKindBox_->hide();

    fitButton_
        = makeButton("Zoom To Fit", makeStateIcon(statusbarImage("toscreen.png"), statusbarImage("toscreen.png")));
    fitButton_->setCheckable(true);
    fitButton_->setChecked(false);
    addPermanentWidget(fitButton_, 0);

    zoomOutButton_ = makeButton("Zoom Out", makeStateIcon(iconsImage("minusicon.png"), iconsImage("minusicon.png")));
    addPermanentWidget(zoomOutButton_, 0);

    zoomSlider_ = new SliderDblClick(Qt::Horizontal, this);
    zoomSlider_->setFixedWidth(150);
    zoomSlider_->setEnabled(false);
    // Positions are the zoom manager's step indexes, so ten steps give 0 to 9. A count of zero
    // still leaves position 0.
    zoomSlider_->setRange(0, std::max(0, (zoom_ != nullptr ? zoom_->getZoomStepsCount() : 1) - 1));
    zoomSlider_->setDefaultValue(zoomSlider_->maximum() / 2);
    zoomSlider_->resetToDefault();
    addPermanentWidget(zoomSlider_, 0);

    zoomInButton_ = makeButton("Zoom In", makeStateIcon(iconsImage("plusicon.png"), iconsImage("plusicon.png")));
    addPermanentWidget(zoomInButton_, 0);

    actualPixelsButton_ = makeButton(
        "Actual Pixels", makeStateIcon(statusbarImage("1x1.png"), statusbarImage("1x1-hover-pressed.png")));
    addPermanentWidget(actualPixelsButton_, 0);

    zoomLabel_ = new QLabel(QStringLiteral("100%"), this);
    zoomLabel_->setMinimumWidth(70);
    addPermanentWidget(zoomLabel_, 0);

    createProfileMenu();
    createToningMenu();
}

void StatusBar::createProfileMenu()
{
    profileMenu_ = new QMenu(this);
    recentProfiles_->addToMenu(profileMenu_);
    recentProfiles_->addMonitorProfileIfEmpty();
    profileMenu_->addSeparator();
    QMenu* intents = profileMenu_->addMenu(QStringLiteral("Rendering Intent"));
    auto* group = new QActionGroup(intents);
    group->setExclusive(true);
    for (const char* name : k_intents) {
        QAction* action = intents->addAction(QLatin1String(name));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, &StatusBar::slotRenderingIntent);
    }
    // setChecked() does not emit triggered, so preselecting an intent announces no colour change
    // while the bar is being built.
    group->actions().constFirst()->setChecked(true);
    profileMenu_->addSeparator();
    connect(profileMenu_->addAction(QStringLiteral("Load Profile")), &QAction::triggered, this,
        &StatusBar::slotLoadMonitorProfile);
    connect(profileMenu_->addAction(QStringLiteral("Clear List")), &QAction::triggered, recentProfiles_,
        &RecentFilesICC::clearList);
    profileButton_->setMenu(profileMenu_);
}

void StatusBar::createToningMenu()
{
    // The rebuild can come while the old menu is still on screen: let it finish first.
    if (toningMenu_ != nullptr)
        toningMenu_->deleteLater();
    toningMenu_ = new PresetMenu(this);
    toningMenu_->reload();
    toningMenuButton_->setMenu(toningMenu_);
    connect(toningMenu_, &PresetMenu::signalPresetApply, this, &StatusBar::slotPresetApply);
    connect(toningMenu_, &PresetMenu::signalPresetCreate, this, &StatusBar::slotPresetCreate);
    connect(toningMenu_, &PresetMenu::signalPresetDefault, this, &StatusBar::slotPresetDefault);
    if (QActionGroup* group = toningMenu_->actionGroup()) {
        group->addAction(toningMenu_->addSeparator());
        QAction* manage = toningMenu_->addAction(tr("Manage tint presets..."));
        manage->setData(-1);
        group->addAction(manage);
        connect(manage, &QAction::triggered, this, &StatusBar::slotManageTintPresets);
    }
}

// With one digit, "12.345678" has its point at index 2, so the first 4 characters remain: "12.3".
// Text with no separator, or with one as its first character, comes back unchanged, and missing
// decimals are not filled with zeros.
QString StatusBar::cutDecimals(const QString& text, int digits)
{
    qsizetype p = text.indexOf(QLatin1Char(','));
    if (p < 0)
        p = text.indexOf(QLatin1Char('.'));
    if (p <= 0)
        return text;
    return text.left(p + digits + 1);
}

QString StatusBar::megapixelText(int width, int height)
{
    // Converted before multiplying, since an int product can overflow: 50000 x 50000 is 2.5
    // billion, above the limit of 2147483647.
    const double mp = static_cast<double>(width) * static_cast<double>(height) / 1000000.0;
    // Six decimals hold the quotient in full, so nothing is rounded before the cut: 4000x2999
    // gives "11.996000" and then "11.9", not "12.0".
    return cutDecimals(QString::number(mp, 'f', 6), 1) + QStringLiteral(" Mpx");
}

QString StatusBar::imageSizeText(const CurrentImageEx* images, int kind, const QString& prefix)
{
    if (images == nullptr)
        return prefix;
    const HistoricImagePointer image = images->get_image(kind);
    if (!image)
        return prefix;
    int w = 0;
    int h = 0;
    image->get_size(w, h);
    const QString m = megapixelText(w, h);
    if (!prefix.isEmpty())
        return QStringLiteral("%1 (%2x%3, %4)").arg(prefix).arg(w).arg(h).arg(m);
    return QStringLiteral("%1x%2 (%3)").arg(w).arg(h).arg(m);
}

void StatusBar::updateImageSizes(const CurrentImageEx* images)
{
    QString screen = tr("Screen Size");
    QString full;
    if (images != nullptr) {
        screen = imageSizeText(images, IMAGE_SCREEN_SIZE, screen);
        full = imageSizeText(images, IMAGE_FULL_SIZE, QString());
    }
    sizeLabel_->setText(full);
    imageKindBox_->setItemText(1, full);
    imageKindBox_->setItemText(0, screen);
    if (images == nullptr)
        slotResetStatusBar();
}

// Nothing is emitted here directly: the recent list takes the file, and its colorspaceChanged
// signal is what reaches slotRenderingIntent(). An empty path counts as unusable.
void StatusBar::applyMonitorProfile(const QString& path)
{
    if (!path.isEmpty() && ImageConverter::isValidProfile(path)) {
        recentProfiles_->addFile(path);
        return;
    }
    // The entry clicked in the menu took the check; give it back to the profile in use.
    recentProfiles_->updateActions();
    CustomMessageBox::critical(
        nullptr, QCoreApplication::applicationName(), tr("Can't use this profile"), CustomMessageBox::Ok);
}

void StatusBar::slotRenderingIntent()
{
    emit signalColorspaceChanged();
}

// An empty choice ends silently here, because applyMonitorProfile() would answer it with an error
// message. Whether the file is a usable profile is tested only after the question has been
// answered.
void StatusBar::slotLoadMonitorProfile()
{
    const QString path = QDir::toNativeSeparators(profile_source::browseProfile(this));
    if (path.isEmpty())
        return;
    const QString system = QDir::toNativeSeparators(ImageConverter::getSystemProfilePath());
    if (path.compare(system, Qt::CaseInsensitive) != 0) {
        const int answer = CustomMessageBox::question(parentWidget(), QCoreApplication::applicationName(),
            tr("You're advised to use only a calibrated monitor's profile for this command. The profile selected "
               "doesn't match the system profile. Colors may be rendered incorrectly. Do you want to proceed?"),
            CustomMessageBox::StandardButtons(CustomMessageBox::Yes | CustomMessageBox::No));
        if (answer != CustomMessageBox::Yes)
            return;
    }
    applyMonitorProfile(path);
}

void StatusBar::slotClearICCList() { }

// The path is the data of the action that emitted the signal. Called directly, sender() is null
// and nothing happens.
void StatusBar::slotColorProfile()
{
    const auto* action = qobject_cast<const QAction*>(sender());
    if (action != nullptr)
        applyMonitorProfile(action->data().toString());
}

// Signals are blocked so that following the zoom manager does not look like the user moving the
// slider.
void StatusBar::setZoomSliderToCurrent()
{
    const QSignalBlocker block(zoomSlider_);
    zoomSlider_->setValue(zoom_ != nullptr ? zoom_->index() : zoomSlider_->defaultValue());
}

// setZoomSliderToCurrent() comes last, so the zoom manager's index, if there is a manager, wins
// over the default position set before it.
void StatusBar::slotResetStatusBar()
{
    zoomLabel_->clear();
    brightnessSlider_->resetToDefault();
    zoomSlider_->resetToDefault();
    zoomLabel_->setText(QString::number(0.0, 'f', 2) + QLatin1Char('%'));
    setZoomSliderToCurrent();
}

// Qt flips the check state before it emits clicked, so isChecked() is already the new state. Code
// that unchecks the button with setChecked() does not pass through here and has to emit the signal
// itself.
void StatusBar::slotSelectBrightPoint()
{
    emit signalSetCurrentPipetteTool(k_bright_point_tool, brightPointButton_->isChecked());
}

// At an end of the range setValue() changes nothing and valueChanged stays silent. The position is
// therefore read again here, and the signal goes out even if the value is the same.
void StatusBar::announceBrightness()
{
    slotSetDisplayBrightness(brightnessSlider_->value());
    emit signalDisplayBrightnessChanged(displayBrightness_);
}

void StatusBar::slotDisplayBrightnessUp()
{
    brightnessSlider_->setValue(brightnessSlider_->value() + 1);
    announceBrightness();
}

void StatusBar::slotDisplayBrightnessDown()
{
    brightnessSlider_->setValue(brightnessSlider_->value() - 1);
    announceBrightness();
}

void StatusBar::slotDisplayBrightnessReset()
{
    brightnessSlider_->setValue(brightnessSlider_->maximum() / 2);
    announceBrightness();
}

// Apart from the constructor, displayBrightness_ is written only here, together with its label. A
// position outside the table changes neither.
void StatusBar::slotSetDisplayBrightness(int position)
{
    if (position < 0 || position >= k_ev_steps)
        return;
    const float ev = k_ev_table[static_cast<std::size_t>(position)];
    evLabel_->setText(QStringLiteral("EV: %1").arg(static_cast<double>(ev), 0, 'g', 6));
    displayBrightness_ = ev;
}

void StatusBar::slotDisplayBrightnessUpdate()
{
    emit signalDisplayBrightnessChanged(displayBrightness_);
}

void StatusBar::slotSetDisplayBrightness(float ev)
{
    const float v = std::isnan(ev) ? -20.f : std::clamp(ev, -20.f, 20.f);
    int position = 0;
    for (int i = 0; i < k_ev_steps; ++i) {
        const float upper = k_ev_table[static_cast<std::size_t>(i)];
        const bool above = i == 0 || k_ev_table[static_cast<std::size_t>(i - 1)] <= v;
        if (above && v <= upper) {
            position = upper == v ? i : i - 1;
            break;
        }
    }
    brightnessSlider_->setPosition(std::max(0, position), true);
    // Sets the label even when the position did not change and no valueChanged came.
    slotSetDisplayBrightness(brightnessSlider_->value());
}

// A factor of 1.0 shows as "100.00%". The slider follows the zoom manager's index and not `zoom`,
// so the manager must be up to date before this call.
void StatusBar::slotSetLabelZoomValue(float zoom)
{
    zoomLabel_->setText(QString::number(static_cast<double>(zoom) * 100.0, 'f', 2) + QLatin1Char('%'));
    setZoomSliderToCurrent();
}

// Qt emits activated even when the user picks the entry already shown; the comparison with
// imageKindMode_ stops such a repeat from being announced.
void StatusBar::slotChangeImagePreviewComboBox(int index)
{
    const signed char mode = index == 0 ? 0 : (index == 1 ? 1 : -1);
    if (mode == imageKindMode_)
        return;
    imageKindMode_ = mode;
    emit signalChangeImageTypeMode(static_cast<enumImageType>(mode));
}

// Marking the button with setChecked() emits no clicked, so slotToningPresetClicked() does not
// trigger the preset a second time.
void StatusBar::slotPresetApply(PresetItem preset)
{
    emit signalToningPresetApply(preset);
    toningButton_->setChecked(true);
}

void StatusBar::slotPresetCreate(PresetItem&) { }

void StatusBar::slotPresetDefault() { }

void StatusBar::slotReloadSettings()
{
    createToningMenu();
}

// The answer goes into the caller's variable, so a signal connected here must be delivered
// directly. No selection gives -1.
void StatusBar::slotGetImageTypeMode(enumImageType& mode)
{
    const int index = imageKindBox_->currentIndex();
    mode = static_cast<enumImageType>(index == 0 ? 0 : (index == 1 ? 1 : -1));
}

// Box and imageKindMode_ change together, so the next user choice is compared with the right mode.
// No signalChangeImageTypeMode is sent.
void StatusBar::slotSetImageTypeMode(enumImageType mode)
{
    imageKindBox_->setCurrentIndex(static_cast<int>(mode));
    imageKindMode_ = static_cast<signed char>(mode);
}

void StatusBar::slotToningPresetClicked(bool checked)
{
    if (!checked)
        return;
    const QList<QAction*> actions = toningMenu_->actions();
    const auto found = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->isChecked(); });
    if (found != actions.end())
        (*found)->trigger();
}

void StatusBar::slotChangedToning(PresetItem preset, bool checked)
{
    toningMenu_->checkPreset(preset);
    toningButton_->setChecked(checked);
}

// Tools 2 to 5 and 8 to 10 switch the bright point off and send the signal even if it was not
// checked. Tools 6 and 7 send it only if it was, and also disable the button. Other values, among
// them 1 for the bright point itself, must leave the check mark alone, or choosing that tool would
// undo it.
void StatusBar::slotChangeTool(enumToolType tool)
{
    const int t = static_cast<int>(tool);
    if ((t >= 2 && t <= 5) || (t >= 8 && t <= 10)) {
        brightPointButton_->setChecked(false);
        emit signalSetCurrentPipetteTool(k_bright_point_tool, false);
        brightPointButton_->setEnabled(true);
    } else if (t == 6 || t == 7) {
        if (brightPointButton_->isChecked()) {
            brightPointButton_->setChecked(false);
            emit signalSetCurrentPipetteTool(k_bright_point_tool, false);
        }
        brightPointButton_->setEnabled(false);
    } else {
        brightPointButton_->setEnabled(true);
    }
}

void StatusBar::slotUpdateZoomToFit(bool checked)
{
    fitButton_->setChecked(checked);
}

void StatusBar::slotUpdateZoomToFit()
{
    fitButton_->setChecked(false);
}

void StatusBar::slotManageTintPresets(bool) { }

void StatusBar::slotUpdateStatusBar(int)
{
    slotUpdateStatusBar();
}

// The off signal is sent whether or not the button was checked, since setChecked() alone does not
// reach slotSelectBrightPoint().
void StatusBar::slotUpdateStatusBar()
{
    brightPointButton_->setChecked(false);
    emit signalSetCurrentPipetteTool(k_bright_point_tool, false);
}

// toggle() emits toggled but not clicked, so only a listener on toggled notices this call.
void StatusBar::slotZoomToFit()
{
    fitButton_->toggle();
}
