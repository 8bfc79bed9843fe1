#include "shell/main_menu_bar.h"

#include "preferences/settings_manager.h"
#include "shell/about_dlg.h"
#include "shell/update_check.h"
#include "shell/user_manual.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSignalMapper>
#include <QTextEdit>
#include <QUrl>

namespace {

// Cyrillic capitals on the same physical keys of the Russian layout as the Latin letters.
constexpr int k_cyr_ha = 0x0425; // [
constexpr int k_cyr_hard_sign = 0x042A; // ]
constexpr int k_cyr_es = 0x0421; // C
constexpr int k_cyr_ka = 0x041A; // R
constexpr int k_cyr_i = 0x0418; // B
constexpr int k_cyr_yeru = 0x042B; // S
constexpr int k_cyr_u = 0x0423; // E
constexpr int k_cyr_sha = 0x0428; // I
constexpr int k_cyr_ie = 0x0415; // T
constexpr int k_cyr_ghe = 0x0413; // U
constexpr int k_cyr_te = 0x0422; // N
constexpr int k_cyr_soft_sign = 0x042C; // M
constexpr int k_cyr_ze = 0x0417; // P

QKeySequence key(int code)
{
    return QKeySequence(code);
}

QKeySequence ctrl(int code)
{
    return QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(code)));
}

} // namespace

MainMenuBar::MainMenuBar(QWidget* parent)
    : QMenuBar(parent)
{
}

MainMenuBar::~MainMenuBar() = default;

QAction* MainMenuBar::make(int index, const QString& text)
{
    auto* action = new QAction(text, this);
    actions_[static_cast<std::size_t>(index)] = action;
    return action;
}

QAction* MainMenuBar::makeHidden(int index, const QString& text, const QList<QKeySequence>& keys)
{
    QAction* action = make(index, text);
    action->setShortcuts(keys);
    if (parentWidget() != nullptr)
        parentWidget()->addAction(action);
    return action;
}

void MainMenuBar::initialize(QSignalMapper* themeMapper)
{
    createMenus();
    for (int index : { ZoomIn, ZoomOut, ZoomToFit, ActualPixels })
        action(index)->setEnabled(false);
    connect(action(Tutorial), &QAction::triggered, this, &MainMenuBar::slotTutorial);
    connect(action(VisitHomepage), &QAction::triggered, this, &MainMenuBar::slotVisitHomepage);
    connect(action(ProvideFeedback), &QAction::triggered, this, &MainMenuBar::slotProvideFeedback);
    connect(action(About), &QAction::triggered, this, &MainMenuBar::slotAbout);
    if (themeMapper != nullptr) {
        for (int index : { DarkGrayTheme, LightGrayTheme, SystemTheme })
            connect(action(index), &QAction::triggered, themeMapper, qOverload<>(&QSignalMapper::map));
    }
    connect(action(ShowBrightnessHistogram), &QAction::toggled, this, &MainMenuBar::slotShowBrightnessHistogram);
}

// The keys of the table, each doing exactly one thing:
// - Ctrl+F belongs to Free Rotate (42) and Extern Export Settings (57); 57 is enabled exactly while
//   42 is not, so with a document open Ctrl+F rotates, without one it asks for the export formats.
// - F is the full-screen entry's (19) alone, in and out of full screen; the window adds a key of
//   its own to leave full screen only where that entry is hidden (the plug-in build).
// - Delete is given once.
// - Tab and Shift+Tab toggle the HDR Tools (13) and the preset panel (21), but move the focus while
//   it is in a text field or number box (slotFocusChanged), and Tab does nothing to the tools
//   while the side panel has the focus (slotSidePanelInFocus).
// - Alt+F4 stays on Exit (6). Where a window manager takes the key it closes the window instead,
//   which asks the same unsaved-documents question and ends the program the same way.
// - The menu entries are also the window's actions, so their keys work while full screen hides
//   the bar.
void MainMenuBar::createMenus()
{
    // File.
    fileMenu_ = new QMenu(tr("&File"), this);
    make(Open, tr("&Open..."))->setShortcut(QKeySequence::Open);
    make(Save, tr("&Save"))->setShortcut(QKeySequence::Save);
    make(Close, tr("&Close"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    make(SaveAs, tr("Save &As..."))->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    make(MergeToHdr, tr("&Merge to HDR..."))->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    make(PlaySlideshow, tr("Play Slideshow"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    make(Exit, tr("E&xit"))->setShortcut(QKeySequence(QStringLiteral("Alt+F4")));
    fileMenu_->addAction(action(Open));
    fileMenu_->addAction(action(Save));
    fileMenu_->addAction(action(SaveAs));
    fileMenu_->addAction(action(Close));
    fileMenu_->addSeparator();
    fileMenu_->addAction(action(MergeToHdr));
    fileMenu_->addSeparator();
    fileMenu_->addAction(action(PlaySlideshow));
    fileMenu_->addSeparator();
    emit signalCreateRecentMenu(fileMenu_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(action(Exit));

    // Display Theme: reachable through its actions only.
    themeMenu_ = new QMenu(tr("Display &Theme"), this);
    auto* themes = new QActionGroup(this);
    themes->setExclusive(true);
    for (const auto& [index, text] : { std::pair { DarkGrayTheme, tr("Dark Gray Theme") },
             std::pair { LightGrayTheme, tr("Light Gray Theme") }, std::pair { SystemTheme, tr("System Theme") } }) {
        QAction* theme = make(index, text);
        theme->setCheckable(true);
        themes->addAction(theme);
        themeMenu_->addAction(theme);
    }
    action(SystemTheme)->setChecked(true);

    // Preset Panel.
    presetPanelMenu_ = new QMenu(tr("Preset Panel"), this);
    QAction* showPresets = make(ShowPresetPanel, tr("Show &Preset Panel"));
    showPresets->setShortcut(QKeySequence(QKeyCombination(Qt::ShiftModifier, Qt::Key_Tab)));
    showPresets->setCheckable(true);
    showPresets->setChecked(true);
    presetPanelMenu_->addAction(showPresets);
    presetPanelMenu_->addSeparator();
    presetPlacementGroup_ = new QActionGroup(this);
    presetPlacementGroup_->setExclusive(true);
    for (const auto& [index, text] :
        { std::pair { PlaceOnLeft, tr("Place on Left") }, std::pair { PlaceOnBottom, tr("Place on Bottom") },
            std::pair { PlaceAutomatically, tr("Automatically") } }) {
        QAction* placement = make(index, text);
        placement->setCheckable(true);
        presetPlacementGroup_->addAction(placement);
        presetPanelMenu_->addAction(placement);
    }
    connect(presetPanelMenu_, &QMenu::aboutToShow, this, &MainMenuBar::slotAboutToShowPresetWidget);

    // View.
    viewMenu_ = new QMenu(tr("&View"), this);
    QAction* tools = make(ShowHdrTools, tr("&Show HDR Tools"));
    tools->setShortcut(QKeySequence(Qt::Key_Tab));
    tools->setCheckable(true);
    tools->setChecked(true);
    make(ZoomIn, tr("Zoom In"))->setShortcut(ctrl(Qt::Key_Equal));
    make(ZoomOut, tr("Zoom Out"))->setShortcut(ctrl(Qt::Key_Minus));
    make(ZoomToFit, tr("Zoom To Fit"))->setShortcuts({ key(Qt::Key_Z), ctrl(Qt::Key_0) });
    make(ActualPixels, tr("Actual Pixels"));
    QAction* histogram = make(ShowBrightnessHistogram, tr("Show Brightness Histogram"));
    histogram->setCheckable(true);
    histogram->setChecked(SettingsManager(nullptr, false).getShowBrightnessHistogram());
    make(ShowClipping, tr("Show Clipping"))->setShortcut(key(Qt::Key_J));
    QAction* fullScreen = make(FullScreen, tr("&FullScreen Mode"));
    fullScreen->setShortcut(key(Qt::Key_F));
    fullScreen->setCheckable(true);
    viewMenu_->addAction(tools);
    viewMenu_->addMenu(presetPanelMenu_);
    viewMenu_->addSeparator();
    for (int index : { ZoomIn, ZoomOut, ZoomToFit, ActualPixels })
        viewMenu_->addAction(action(index));
    viewMenu_->addSeparator();
    viewMenu_->addAction(histogram);
    viewMenu_->addAction(action(ShowClipping));
    viewMenu_->addSeparator();
    viewMenu_->addAction(fullScreen);
    QAction* toolsHidden = makeHidden(ShowHdrToolsHidden, tr("&Show HDR Tools"), {});
    connect(toolsHidden, &QAction::triggered, this, &MainMenuBar::slotTriggerActionOperations);

    // Help.
    helpMenu_ = new QMenu(tr("&Help"), this);
    make(Tutorial, tr("Tutorial"))->setShortcut(QKeySequence(QStringLiteral("F1")));
    make(VisitHomepage, tr("Visit &Homepage"))->setShortcutContext(Qt::ApplicationShortcut);
    make(ProvideFeedback, tr("Provide &feedback..."));
    make(CheckForUpdates, tr("Check for &updates..."));
    make(About, tr("&About %1...").arg(QCoreApplication::applicationName()));
    for (int index : { Tutorial, VisitHomepage, ProvideFeedback, CheckForUpdates })
        helpMenu_->addAction(action(index));
    helpMenu_->addSeparator();
    helpMenu_->addAction(action(About));

    // Edit.
    editMenu_ = new QMenu(tr("&Edit"), this);
    make(Undo, tr("Undo"))->setShortcut(QKeySequence::Undo);
    make(Redo, tr("Redo"))->setShortcut(QKeySequence::Redo);
    make(Copy, tr("Copy"))->setShortcut(QKeySequence::Copy);
    make(Paste, tr("Paste"))->setShortcut(QKeySequence::Paste);
    // Ctrl+V works without a menu ever being opened: Paste follows the clipboard as another
    // program changes it, not only when a menu is hovered.
    if (QClipboard* clipboard = QApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this] {
            bool image = false;
            emit signalHasClipboardImage(image);
            action(Paste)->setEnabled(image);
        });
    QAction* preferences = make(Preferences, tr("Preferences..."));
    preferences->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    preferences->setMenuRole(QAction::PreferencesRole);
    editMenu_->addAction(action(Undo));
    editMenu_->addAction(action(Redo));
    editMenu_->addSeparator();
    editMenu_->addAction(action(Copy));
    editMenu_->addAction(action(Paste));
    editMenu_->addSeparator();
    editMenu_->addAction(preferences);

    // Shortcut-only actions of the main window.
    makeHidden(CloseAll, tr("Close All"), { QKeySequence(QStringLiteral("Alt+Ctrl+W")) });
    makeHidden(NextTab, tr("Next Tab"), { QKeySequence(QStringLiteral("Ctrl+Tab")) });
    makeHidden(PreviousTab, tr("Previous Tab"), { QKeySequence(QStringLiteral("Ctrl+Shift+Tab")) });
    makeHidden(RotateCcw, tr("Rotate CCW"), { ctrl(Qt::Key_BracketLeft), ctrl(k_cyr_ha) });
    makeHidden(RotateCw, tr("Rotate CW"), { ctrl(Qt::Key_BracketRight), ctrl(k_cyr_hard_sign) });
    makeHidden(FreeRotate, tr("Free Rotate"), { ctrl(Qt::Key_F) });
    makeHidden(Crop, tr("Crop"), { key(Qt::Key_C), key(k_cyr_es) });
    makeHidden(Resize, tr("Resize"), { key(Qt::Key_R), key(k_cyr_ka) });
    makeHidden(BrightnessContrast, tr("Brightness/Contrast"), { key(Qt::Key_B), key(k_cyr_i) });
    makeHidden(ShadowHighlight, tr("Shadow/Highlight"), { key(Qt::Key_S), key(k_cyr_yeru) });
    makeHidden(Sharpness, tr("Sharpness"), { key(Qt::Key_E), key(k_cyr_u) });
    makeHidden(WhiteBalance, tr("White Balance"), { key(Qt::Key_I), key(k_cyr_sha) });
    makeHidden(ColorTuning, tr("Color Tuning"), { key(Qt::Key_T), key(k_cyr_ie) });
    makeHidden(Saturation, tr("Saturation"), { key(Qt::Key_U), key(k_cyr_ghe) });
    makeHidden(NoiseElimination, tr("Noise Elimination"), { key(Qt::Key_N), key(k_cyr_te) });
    makeHidden(DynamicRangeMapping, tr("Dynamic Range Mapping"), { key(Qt::Key_M), key(k_cyr_soft_sign) });
    makeHidden(Delete, tr("Delete"), { key(Qt::Key_Delete) });
    makeHidden(PreviewOnOff, tr("Preview On/Off"), { key(Qt::Key_P), key(k_cyr_ze) });
    makeHidden(ExternExportSettings, tr("Extern Export Settings"), { ctrl(Qt::Key_F) });
    action(ExternExportSettings)->setObjectName(QStringLiteral("actionExternExportSettings"));
    // Ctrl+F: Free Rotate while it is usable (a document is open), the export-settings command
    // otherwise. Two enabled actions on one key would make Qt trigger neither.
    action(ExternExportSettings)->setEnabled(!action(FreeRotate)->isEnabled());
    connect(action(FreeRotate), &QAction::enabledChanged, action(ExternExportSettings),
        [export_ = action(ExternExportSettings)](bool rotate) { export_->setEnabled(!rotate); });

    // The bar: File, Edit, View, Help.
    actions_[FileMenuEntry] = addMenu(fileMenu_);
    actions_[EditMenuEntry] = addMenu(editMenu_);
    actions_[ViewMenuEntry] = addMenu(viewMenu_);
    actions_[HelpMenuEntry] = addMenu(helpMenu_);

    for (QAction* each : actions_) {
        if (each != nullptr)
            each->setShortcutContext(Qt::ApplicationShortcut);
    }

    // The window hides the bar in full screen, and Qt drops the shortcuts of actions whose only
    // widgets are hidden: the menu entries belong to the window too, so their keys keep working.
    if (QWidget* window = parentWidget()) {
        for (QMenu* menu : { fileMenu_, editMenu_, viewMenu_, helpMenu_, presetPanelMenu_ }) {
            for (QAction* entry : menu->actions()) {
                if (!entry->isSeparator() && entry->menu() == nullptr && !entry->shortcuts().isEmpty())
                    window->addAction(entry);
            }
        }
    }

    // Tab and Shift+Tab toggle the HDR Tools and the preset panel, except while the keyboard
    // focus is in a text field or a number box: there they move the focus, as everywhere else.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { slotFocusChanged(now); });
}

bool MainMenuBar::isTextEntry(const QWidget* widget)
{
    if (widget == nullptr)
        return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr
        || qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

void MainMenuBar::slotFocusChanged(QWidget* now)
{
    const bool typing = isTextEntry(now);
    if (QAction* tools = action(ShowHdrTools))
        tools->setShortcut(typing ? QKeySequence() : QKeySequence(Qt::Key_Tab));
    if (QAction* presets = action(ShowPresetPanel))
        presets->setShortcut(typing ? QKeySequence() : QKeySequence(QKeyCombination(Qt::ShiftModifier, Qt::Key_Tab)));
}

void MainMenuBar::setPluginLayout()
{
    action(HelpMenuEntry)->setVisible(false);
    for (QAction* entry : fileMenu_->actions())
        entry->setVisible(false);
    for (int index : { Save, SaveAs, Exit, Close })
        action(index)->setVisible(true);
    for (int index : { Copy, Paste, FullScreen, ShowPresetPanel, ShowHdrTools })
        action(index)->setVisible(false);
}

void MainMenuBar::slotTutorial()
{
    // The manual the program ships, at its tutorial.
    openUserManual(parentWidget(), QLatin1String(k_tutorial_section));
}

void MainMenuBar::slotVisitHomepage()
{
    QDesktopServices::openUrl(QUrl(UpdateCheck::siteAddress().toString() + QStringLiteral("redirect.php?go=Homepage")));
}

void MainMenuBar::slotProvideFeedback()
{
    QDesktopServices::openUrl(QUrl(UpdateCheck::siteAddress().toString() + QStringLiteral("redirect.php?go=Feedback")));
}

void MainMenuBar::slotAbout()
{
    AboutDlg::showAbout(parentWidget());
}

void MainMenuBar::slotHoveredMenu(QAction*)
{
    bool clipboard = false;
    emit signalHasClipboardImage(clipboard);
    action(Paste)->setEnabled(clipboard);
    bool undo = false;
    bool redo = false;
    emit signalHasUndoRedo(undo, redo);
    action(Undo)->setEnabled(undo);
    action(Redo)->setEnabled(redo);
}

void MainMenuBar::slotShowBrightnessHistogram(bool show)
{
    action(ShowBrightnessHistogram)->setChecked(show);
    SettingsManager(nullptr, false).setShowBrightnessHistogram(show);
}

void MainMenuBar::slotShowImageShadow(bool on)
{
    SettingsManager(nullptr, false).setImageShadow(on);
}

void MainMenuBar::slotTriggerActionOperations()
{
    if (QAction* tools = action(ShowHdrTools))
        tools->activate(QAction::Trigger);
}

void MainMenuBar::slotSetEnabledSave(bool enabled)
{
    action(SaveAs)->setEnabled(enabled);
    action(Save)->setEnabled(enabled && modifiedQuery_ && modifiedQuery_());
}

void MainMenuBar::slotAboutToShowPresetWidget()
{
    const bool automatic = SettingsManager(nullptr, false).getPresetsWidgetAutoArea();
    const Qt::DockWidgetArea area = presetsAreaQuery_ ? presetsAreaQuery_() : Qt::NoDockWidgetArea;
    action(PlaceOnLeft)->setChecked(!automatic && area == Qt::LeftDockWidgetArea);
    action(PlaceOnBottom)->setChecked(!automatic && area == Qt::BottomDockWidgetArea);
    action(PlaceAutomatically)->setChecked(automatic);
}

void MainMenuBar::slotSidePanelInFocus(bool focus)
{
    action(ShowHdrTools)->setEnabled(!focus);
    action(ShowHdrToolsHidden)->setEnabled(!focus);
}

void MainMenuBar::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    QMenuBar::mousePressEvent(event);
}
