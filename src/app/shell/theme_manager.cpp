/*
 * Turns a theme id into application-wide state in a single pass: palette and font first, then the
 * skin switch and the stored id, then the style sheet, and last the signal, so that a receiver of
 * themeWasChanged() already finds the new theme in place. Nothing is applied before themeChanged()
 * runs.
 */
#include "shell/theme_manager.h"

#include "base/skin_switch.h"
#include "resources/resource_bundle.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QSignalMapper>

ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent)
    , m_mapper(new QSignalMapper(this))
    , m_darkSheetPath(QString::fromLatin1(hdrz::resources::k_dark_grey_style_sheet))
{
}

ThemeManager::~ThemeManager() = default;

void ThemeManager::mapThemeActions(QAction* darkGray, QAction* lightGray, QAction* system)
{
    const std::pair<QAction*, int> actions[]
        = { { darkGray, k_dark_gray_theme }, { lightGray, k_light_gray_theme }, { system, k_system_theme } };
    for (const auto& [action, id] : actions) {
        if (action)
            m_mapper->setMapping(action, id);
    }
}

QString ThemeManager::styleSheetFor(int id) const
{
    if (id != k_dark_gray_theme)
        return {};
    QFile file(m_darkSheetPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void ThemeManager::themeChanged(int id)
{
    // The working directory is left alone: the sheet and its pictures are compiled in,
    // and relative paths given on the command line must keep resolving as the user meant.
    const QString sheet = styleSheetFor(id);

    // A new palette starts from the application's current one, so the alpha is set both ways: 0
    // hides the disabled Light role, and 255 brings it back on return to the system theme.
    QPalette palette;
    QColor light = palette.brush(QPalette::Disabled, QPalette::Light).color();
    light.setAlpha(id != k_system_theme ? 0 : 255);
    palette.setBrush(QPalette::Disabled, QPalette::Light, QBrush(light));
    palette.setBrush(QPalette::All, QPalette::LinkVisited, QBrush(QColor(24, 103, 121)));
    QApplication::setPalette(palette);

    QFont font(QStringLiteral("Arial"), 12, QFont::Light, false);
    QApplication::setFont(font);

    hdrz::setSkinEnabled(id != k_system_theme);
    m_currentTheme = id;

    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Clearing first drops the old rules, so the sheet is applied afresh even when its text
        // has not changed.
        app->setStyleSheet(QString());
        app->setStyleSheet(sheet);
    }
    emit themeWasChanged();
}
