#pragma once
// The main window's menu bar and the owner of every menu action, hidden shortcut-only actions
// included: one array of 64 slots that other parts reach by index. It implements the help
// entries, the hover refresh of Undo, Redo and Paste, the enabling of Save, the presets-panel
// placement check states and the reduced layout of the plug-in build.

#include <QMenuBar>
#include <QPointer>

#include <array>
#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QSignalMapper;

/// The menu bar.
class MainMenuBar : public QMenuBar {
    Q_OBJECT

public:
    /// Slots of the action array.
    enum ActionIndex : int {
        Open = 0,
        Save = 1,
        Close = 2,
        SaveAs = 3,
        MergeToHdr = 4,
        PlaySlideshow = 5,
        Exit = 6,
        Undo = 7,
        Redo = 8,
        Copy = 9,
        Paste = 10,
        Preferences = 11,
        ShowBrightnessHistogram = 12,
        ShowHdrTools = 13,
        ShowHdrToolsHidden = 14,
        ZoomIn = 15,
        ZoomOut = 16,
        ZoomToFit = 17,
        ActualPixels = 18,
        FullScreen = 19,
        ShowClipping = 20,
        ShowPresetPanel = 21,
        PlaceOnLeft = 22,
        PlaceOnBottom = 23,
        PlaceAutomatically = 24,
        Tutorial = 26,
        VisitHomepage = 27,
        ProvideFeedback = 28,
        CheckForUpdates = 29,
        About = 30,
        DarkGrayTheme = 34,
        LightGrayTheme = 35,
        SystemTheme = 36,
        CloseAll = 37,
        NextTab = 38,
        PreviousTab = 39,
        RotateCcw = 40,
        RotateCw = 41,
        FreeRotate = 42,
        Crop = 43,
        Resize = 44,
        BrightnessContrast = 46,
        ShadowHighlight = 47,
        Sharpness = 48,
        WhiteBalance = 49,
        ColorTuning = 50,
        Saturation = 51,
        NoiseElimination = 52,
        DynamicRangeMapping = 53,
        Delete = 54,
        PreviewOnOff = 56,
        ExternExportSettings = 57,
        FileMenuEntry = 58,
        ViewMenuEntry = 59,
        EditMenuEntry = 60,
        HelpMenuEntry = 61,
    };
    static constexpr int k_action_count = 64;

    explicit MainMenuBar(QWidget* parent);
    ~MainMenuBar() override;

    /// Builds every menu and action; disables the zoom actions; connects the help entries,
    /// the theme entries to `themeMapper` (when given) and the histogram entry.
    virtual void initialize(QSignalMapper* themeMapper = nullptr);
    /// The action at an index (null for an empty slot).
    QAction* action(int index) const { return actions_[static_cast<std::size_t>(index)]; }
    /// The reduced layout of the plug-in build: File shows only Save, Save As..., Close and
    /// Exit; no Help menu; no Copy, Paste, full screen, preset panel or HDR Tools entries.
    void setPluginLayout();

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QMenu* themeMenu() const { return themeMenu_; }
    QMenu* presetPanelMenu() const { return presetPanelMenu_; }

    /// Whether the current document has unsaved changes (the document list answers; none: no).
    void setModifiedQuery(std::function<bool()> query) { modifiedQuery_ = std::move(query); }
    /// Where the presets dock is in the main window (none: no dock area).
    void setPresetsAreaQuery(std::function<Qt::DockWidgetArea()> query) { presetsAreaQuery_ = std::move(query); }

signals:
    void signalCreateRecentMenu(QMenu* menu);
    void signalHasClipboardImage(bool& has);
    void signalHasUndoRedo(bool& undo, bool& redo);

public slots:
    void slotSidePanelInFocus(bool focus);
    void slotSetEnabledSave(bool enabled);
    /// Shows the hovered entry's status tip.
    void slotHoveredMenu(QAction* action);

protected slots:
    void slotTutorial();
    void slotVisitHomepage();
    void slotProvideFeedback();
    void slotAbout();
    void slotShowBrightnessHistogram(bool show);
    void slotShowImageShadow(bool on);
    void slotTriggerActionOperations();
    void slotAboutToShowPresetWidget();
    /// Tab and Shift+Tab belong to focus traversal while `now` takes text.
    void slotFocusChanged(QWidget* now);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    /// A text field, number box or editable combo box: a widget that Tab leaves by focus traversal.
    static bool isTextEntry(const QWidget* widget);
    void createMenus();
    QAction* make(int index, const QString& text);
    /// Creates a hidden action (a shortcut of the main window only).
    QAction* makeHidden(int index, const QString& text, const QList<QKeySequence>& keys);

    std::array<QAction*, k_action_count> actions_ {};
    QMenu* fileMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* themeMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* presetPanelMenu_ = nullptr;
    QPointer<QActionGroup> presetPlacementGroup_;
    std::function<bool()> modifiedQuery_;
    std::function<Qt::DockWidgetArea()> presetsAreaQuery_;
};
