/*
 * Builds the tabbed export page and keeps its resolution and "Open in" program in QSettings. The
 * constructor creates the tabs, then loads the DPI through setupDpiEditor() and the program
 * through fillOpenWithCombo(). Afterwards each edit of the DPI field is validated and stored at
 * once when it is in range, while the field's isValidInput signal sets the text colour. Choosing
 * the last combo entry opens a file dialog, stores the answer and refills the combo from the
 * settings.
 */
#include "preferences/export_widget.h"

#include "preferences/edit_validator.h"
#include "preferences/jpeg_settings.h"
#include "preferences/openexr_settings.h"
#include "preferences/qoz_settings.h"
#include "preferences/settings_manager.h"
#include "preferences/tiff_settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSpacerItem>
#include <QTabWidget>

namespace {

constexpr char k_dpi[] = "export/DPI";
constexpr char k_openWith[] = "Settings/OpenWithAppPath";
// What a save writes while the key is absent: the page shows the resolution files really get.
constexpr int k_defaultDpi = 72;

} // namespace

ExportWidget::ExportWidget(QWidget* parent)
    : QWidget(parent)
{
    // The QOZ tab is added second, so its index is 1 whether or not the OpenEXR tab at index 2 is
    // removed below. showEvent() selects this index, overriding the 0 set at the end of the tab
    // setup.
    shownTabIndex_ = 1;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ExportWidgetClass"));
    setWindowTitle(tr("Form"));
    resize(334, 408);
    setMinimumSize(334, 300);

    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    exportTabWidget_ = new QTabWidget(this);
    exportTabWidget_->setObjectName(QStringLiteral("exportTabWidget"));
    exportTabWidget_->setMinimumWidth(310);
    exportTabWidget_->setTabPosition(QTabWidget::North);
    exportTabWidget_->setTabShape(QTabWidget::Rounded);
    outer->addWidget(exportTabWidget_, 0, 0);

    auto* common = new QWidget();
    common->setObjectName(QStringLiteral("CommonSettings"));
    auto* commonGrid = new QGridLayout(common);
    commonGrid->setObjectName(QStringLiteral("gridLayout"));
    auto* dpiRow = new QHBoxLayout();
    dpiRow->setObjectName(QStringLiteral("horizontalLayout"));
    auto* dpiLabel = new QLabel(tr("Save with DPI:"), common);
    dpiLabel->setObjectName(QStringLiteral("dpi_label"));
    dpi_input_ = new editValidatorInt(common);
    dpi_input_->setObjectName(QStringLiteral("dpi_input"));
    dpi_input_->setMaximumWidth(50);
    dpi_input_->setText(QString::number(k_defaultDpi));
    dpiRow->addWidget(dpiLabel);
    dpiRow->addWidget(dpi_input_);
    dpiRow->addStretch(1);
    commonGrid->addLayout(dpiRow, 0, 0);
    auto* appRow = new QHBoxLayout();
    appRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    labelOpenInApplication_ = new QLabel(tr("Open in application:"), common);
    labelOpenInApplication_->setObjectName(QStringLiteral("labelOpenInApplication"));
    comboOpenWithApp_ = new QComboBox(common);
    comboOpenWithApp_->setObjectName(QStringLiteral("comboOpenWithApp"));
    appRow->addWidget(labelOpenInApplication_);
    appRow->addWidget(comboOpenWithApp_);
    commonGrid->addLayout(appRow, 1, 0);
    commonGrid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    qozWidget_ = new QozSettings();
    qozWidget_->setObjectName(QStringLiteral("qozWidget"));
    openExrWidget_ = new OpenExrSettings();
    openExrWidget_->setObjectName(QStringLiteral("OpenExrWidget"));
    jpegWidget_ = new JpegSettings();
    jpegWidget_->setObjectName(QStringLiteral("jpegWidget"));
    tiffWidget_ = new TiffSettings();
    tiffWidget_->setObjectName(QStringLiteral("tiffWidget"));
    // The pages were created without a parent; addTab() hands them to the tab widget, which then
    // destroys them with itself.
    exportTabWidget_->addTab(common, tr("All"));
    exportTabWidget_->addTab(qozWidget_, tr("QOZ"));
    exportTabWidget_->addTab(openExrWidget_, tr("OpenEXR"));
    exportTabWidget_->addTab(jpegWidget_, tr("JPEG"));
    exportTabWidget_->addTab(tiffWidget_, tr("TIFF"));
    exportTabWidget_->setCurrentIndex(0);
    // activated fires for a user's choice only, so clearing and refilling the combo in
    // fillOpenWithCombo() does not re-enter the slot.
    connect(comboOpenWithApp_, &QComboBox::activated, this, &ExportWidget::on_comboOpenWithApp_activated);

    setupDpiEditor(1, 1000);
    if (!SettingsManager::isExtendedFormats()) {
        // The page stays alive as a hidden child of the tab widget.
        exportTabWidget_->removeTab(exportTabWidget_->indexOf(openExrWidget_));
        openExrWidget_->setParent(exportTabWidget_);
        openExrWidget_->hide();
    }
    fillOpenWithCombo();
}

void ExportWidget::setupDpiEditor(int minimum, int maximum)
{
    // Narrows the field from the 50 pixels set by its constructor.
    dpi_input_->setFixedWidth(40);
    // The range must be in place before the value is loaded, because setValue() checks the new
    // text against whatever range is current.
    dpi_input_->setRange(minimum, maximum);
    dpi_input_->setValue(QSettings().value(QLatin1String(k_dpi), k_defaultDpi).toInt());
    // The signal is named through QLineEdit because editValidator has a slot of the same name that
    // hides it. It fires for typing but not for setText(), so loading the stored value above does
    // not write it back.
    connect(dpi_input_, &QLineEdit::textEdited, this, &ExportWidget::slotSetDPIValueEdit);
    connect(dpi_input_, &editValidator::isValidInput, this, &ExportWidget::slotIsValidDPIInput);
}

void ExportWidget::setFloatEnabled(bool enabled)
{
    tiffWidget_->setFloatEnabled(enabled);
}

QString ExportWidget::getOpenWithAppPath()
{
    return QSettings().value(QLatin1String(k_openWith)).toString();
}

void ExportWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    exportTabWidget_->setCurrentIndex(shownTabIndex_);
}

// Runs on each keystroke: typing "150" stores 1, then 15, then 150. Typing on to "1500" fails the
// range check, so 150 stays stored; an emptied field is no number and also leaves the last good
// value.
void ExportWidget::slotSetDPIValueEdit(const QString& text)
{
    bool isNumber = false;
    const int dpi = text.toInt(&isNumber, 10);
    if (!dpi_input_ || !isNumber)
        return;
    // Judges the new text now, so that isValid() below does not depend on whether the field's own
    // textChanged check has already run.
    dpi_input_->validate();
    if (!dpi_input_->isValid())
        return;
    QSettings().setValue(QLatin1String(k_dpi), dpi);
}

void ExportWidget::slotIsValidDPIInput(bool valid)
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot
    // changes nothing.
    if (auto* edit = qobject_cast<QLineEdit*>(sender()))
        edit->setStyleSheet(valid ? QStringLiteral("color: #ffffff;") : QStringLiteral("color: #ff0000;"));
}

void ExportWidget::fillOpenWithCombo()
{
    if (!comboOpenWithApp_)
        return;
    comboOpenWithApp_->clear();
    const QString path = getOpenWithAppPath();
    // A stored program that no longer exists gets no entry, but its path stays in the settings.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        comboOpenWithApp_->addItem(QFileInfo(path).fileName());
        comboOpenWithApp_->insertSeparator(comboOpenWithApp_->count());
    }
    // "Browse..." must stay the last entry, since the activation slot recognises it by position:
    // index 2 after a program name and the separator, index 0 when it stands alone.
    comboOpenWithApp_->addItem(tr("Browse..."));
    comboOpenWithApp_->setCurrentIndex(0);
    labelOpenInApplication_->hide();
    comboOpenWithApp_->hide();
}

void ExportWidget::on_comboOpenWithApp_activated(int index)
{
    if (index != comboOpenWithApp_->count() - 1)
        return;
    // Programs on this system carry no extension: offer every file.
    const QString start = QFileInfo(QDir::currentPath()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Select application"), start, tr("All files (*)"));
    QSettings().setValue(QLatin1String(k_openWith), chosen);
    fillOpenWithCombo();
}
