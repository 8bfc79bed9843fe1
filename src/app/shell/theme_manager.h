#pragma once

#include <QColor>
#include <QObject>

class QAction;
class QSignalMapper;

/// Switches the look of the whole application between three themes: it loads the style
/// sheet from the compiled-in bundle, sets the application palette and font, and turns
/// the skinned frames on or off. A theme is chosen by its id, the index of its action in
/// the menu bar (k_dark_gray_theme, k_light_gray_theme, k_system_theme).
class ThemeManager : public QObject {
    Q_OBJECT

public:
    /// Theme ids.
    static constexpr int k_dark_gray_theme = 34;
    static constexpr int k_light_gray_theme = 35;
    static constexpr int k_system_theme = 36;

    /// The current theme is the system one; nothing is applied yet.
    explicit ThemeManager(QObject* parent = nullptr);
    ~ThemeManager() override;

    /// Maps the three theme actions to their ids; each action's triggered() must reach
    /// mapper()->map() (the menu bar connects it), and mapper()->mappedInt to themeChanged.
    void mapThemeActions(QAction* darkGray, QAction* lightGray, QAction* system);

    /// The mapper that turns a theme action into its id; owned by the manager.
    QSignalMapper* mapper() const { return m_mapper; }

    /// Background colour of the scene widget: opaque (48, 48, 48) whatever the theme.
    static QColor backgroundColor() { return QColor(48, 48, 48); }

    /// Id of the theme in force.
    int currentTheme() const { return m_currentTheme; }

    /// The style sheet a theme uses: the dark sheet's text for the dark grey theme, empty
    /// for every other id, and empty when the sheet cannot be read.
    QString styleSheetFor(int id) const;

    /// Reads the dark grey theme's sheet from another file (tests use a missing one).
    void setDarkStyleSheetPath(const QString& path) { m_darkSheetPath = path; }

public slots:
    /// Applies the theme with the given id: style sheet, palette, font and skin switch;
    /// then emits themeWasChanged(). Re-applying the current theme applies it again.
    void themeChanged(int id);

signals:
    /// Emitted after a theme was applied.
    void themeWasChanged();

private:
    QSignalMapper* m_mapper;
    int m_currentTheme = k_system_theme;
    QString m_darkSheetPath;
};
