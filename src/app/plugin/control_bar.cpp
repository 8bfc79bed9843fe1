/*
 * Builds the bottom tool bar around a ControlWidget and turns its button clicks into signals, so
 * saving, cancelling and preferences are carried out by whoever connects to them. Help actions are
 * handled here by slots that open the manual, the home page or the update check. The layer check
 * shares its state through QSettings: setConvertTo() stores a mode that checkLayerCapability()
 * later reads back.
 */
#include "plugin/control_bar.h"

#include "base/custom_message_box.h"
#include "plugin/control_widget.h"
#include "plugin/plugin_app_manager.h"
#include "shell/application.h"
#include "shell/update_check.h"
#include "shell/user_manual.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

namespace {

constexpr int k_german = 1;

} // namespace

ControlBar::ControlBar(QWidget* parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("ControlBar"));
    // Must exist before saveButton() or cancelButton() is called, since both reach through it.
    widget_ = new ControlWidget(this);
    addWidget(widget_);
    setAllowedAreas(Qt::BottomToolBarArea);
    setMovable(false);

    helpMenu_ = new QMenu(this);
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    connect(helpMenu_->addAction(tr("User Manual")), &QAction::triggered, this, &ControlBar::slotUserManual);
    connect(helpMenu_->addAction(tr("Visit Homepage")), &QAction::triggered, this, &ControlBar::slotVisitWebsite);
    connect(helpMenu_->addAction(tr("Check for updates...")), &QAction::triggered, this, &ControlBar::slotUpdateCheck);
    // setMenu() does not take ownership; the menu lives as long as this bar, its parent.
    widget_->helpButton()->setMenu(helpMenu_);

    cancelButton()->setText(tr("Cancel"));
    connect(saveButton(), &QPushButton::clicked, this, &ControlBar::save);
    connect(cancelButton(), &QPushButton::clicked, this, &ControlBar::cancel);
    connect(widget_->preferencesButton(), &QPushButton::clicked, this, &ControlBar::settings);
    saveButton()->setText(tr("Save"));
}

ControlBar::~ControlBar() = default;

QPushButton* ControlBar::saveButton() const
{
    return widget_->buttonBox()->button(QDialogButtonBox::Ok);
}

QPushButton* ControlBar::cancelButton() const
{
    return widget_->buttonBox()->button(QDialogButtonBox::Cancel);
}

QUrl ControlBar::homePageAddress(int language)
{
    // The parts are joined as plain text, so the site address must bring its own trailing slash.
    // Language 1 appends "&lang=de"; other values add nothing.
    return QUrl(UpdateCheck::siteAddress().toString() + QStringLiteral("redirect.php?go=Homepage")
            + (language == k_german ? QStringLiteral("&lang=de") : QString()),
        QUrl::TolerantMode);
}

void ControlBar::enableSaveButton(bool enable)
{
    saveButton()->setEnabled(enable);
}

void ControlBar::enableSaveButton()
{
    enableSaveButton(true);
}

void ControlBar::updateBarUI()
{
    saveButton()->setText(tr("Save"));
}

void ControlBar::setConvertTo(int mode)
{
    QSettings().setValue(QLatin1String(k_convert_to_key), mode);
}

void ControlBar::checkLayerCapability()
{
    QSettings settings;
    const int convertTo = settings.value(QLatin1String(k_convert_to_key), 0).toInt();
    const int layers = settings.value(QLatin1String(k_layers_key), 0).toInt();
    const bool canDo32BitLayers = settings.value(QLatin1String(k_can_do_32bit_layers_key), false).toBool();
    // Only convertTo 2 with layers 0 and no 32-bit support is stopped. With nothing stored, the
    // defaults 0, 0 and false give convertTo != 2, so save() is emitted.
    if (canDo32BitLayers || layers != 0 || convertTo != 2) {
        emit save();
        return;
    }
    CustomMessageBox::warning(this, tr("Invalid configuration"),
        tr("This version of Photoshop does not support 32-bit layers. Please choose either 8-bit or 16-bit mode, "
           "or choose to return your image to the same layer."),
        QMessageBox::Ok, QMessageBox::NoButton);
}

void ControlBar::slotUserManual()
{
    openUserManual(this);
}

void ControlBar::slotVisitWebsite()
{
    QDesktopServices::openUrl(homePageAddress(messageLanguage()));
}

void ControlBar::slotUpdateCheck()
{
    emit signalUpdateCheck();
    // Null when the running application manager is not a PluginAppManager; then only the signal
    // goes out.
    if (PluginAppManager* manager = PluginAppManager::instance())
        manager->slotCheckForUpdates();
}
