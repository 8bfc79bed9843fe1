/*
 * Lays out one row of controls: two flat icon buttons, a stretching gap and an Ok/Cancel button
 * box. The constructor builds the row and then sets its texts; the owner reaches the buttons
 * through the getters to connect and relabel them.
 */
#include "plugin/control_widget.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>

ControlWidget::ControlWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("controlWidget"));
    resize(769, 44);
    // Keeps a right click from being passed on to the parent, which could otherwise show its own
    // context menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout"));

    pushButtonPreferences_ = new QPushButton(this);
    pushButtonPreferences_->setObjectName(QStringLiteral("pushButtonPreferences"));
    pushButtonPreferences_->setMinimumSize(110, 16);
    pushButtonPreferences_->setFlat(true);
    pushButtonPreferences_->setIcon(QIcon(QStringLiteral(":/icons/sources/themes/pref-icon.png")));
    row->addWidget(pushButtonPreferences_);

    pushButtonHelp_ = new QPushButton(this);
    pushButtonHelp_->setObjectName(QStringLiteral("pushButtonHelp"));
    pushButtonHelp_->setMinimumSize(80, 16);
    pushButtonHelp_->setFlat(true);
    pushButtonHelp_->setIcon(QIcon(QStringLiteral(":/icons/sources/themes/help-icon.png")));
    row->addWidget(pushButtonHelp_);

    // Takes up the spare width, keeping the button box at the far end; the layout owns it.
    row->addItem(new QSpacerItem(70, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    row->addWidget(buttonBox_);
    // Comes last because it dereferences both buttons.
    retranslateUi();
}

ControlWidget::~ControlWidget() = default;

void ControlWidget::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("controlWidget", "Form"));
    pushButtonPreferences_->setText(QCoreApplication::translate("controlWidget", "Preferences"));
    pushButtonHelp_->setText(QCoreApplication::translate("controlWidget", "Help"));
}
