/*
 * Lets the user choose bit depth and embedded profile for TIFF files and turns the choice into
 * save options. The constructor builds the controls, retires the 32-bit entry, fills the profile
 * combo and then loads the stored state; that order matters because loading also saves. Later user
 * changes go to the settings at once, through saveSettings or through ProfileChoice.
 * currentProfile_ must stay the file of the selected profile entry, since saveSettings stores the
 * two together.
 */
#include "preferences/tiff_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSpacerItem>

namespace {

constexpr char k_prefix[] = "Settings/tiff";
constexpr char k_bits[] = "Settings/tiff/bits";
constexpr char k_embed[] = "Settings/tiff/embed_icc";
constexpr int k_defaultBits = 16;

// The entry of a depth is found by its text, never by its position.
int entryOfBits(const QComboBox* combo, int bits)
{
    // The number is matched inside the translated text, so "16" finds "16 bpc" as long as a
    // translation keeps the digits. Gives -1 when the depth is not in the list.
    return combo->findText(QString::number(bits), Qt::MatchContains);
}

} // namespace

TiffSettings::TiffSettings(QWidget* parent)
    : QWidget(parent)
    , profiles_(QLatin1String(k_prefix), ProfileChoice::k_adobe)
{
    setObjectName(QStringLiteral("TiffSettings"));
    setWindowTitle(tr("TIFF Options"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* depthRow = new QHBoxLayout();
    depthRow->setObjectName(QStringLiteral("horizontalLayout"));
    label_2_ = new QLabel(tr("Bits per channel:"), this);
    label_2_->setObjectName(QStringLiteral("label_2"));
    comboBPP_ = new QComboBox(this);
    comboBPP_->setObjectName(QStringLiteral("comboBPP"));
    comboBPP_->setMinimumWidth(100);
    comboBPP_->addItems({ tr("32 bpc"), tr("16 bpc"), tr("8 bpc") });
    depthRow->addWidget(label_2_);
    depthRow->addWidget(comboBPP_);
    depthRow->addStretch(1);
    grid->addLayout(depthRow, 0, 0);

    auto* profileGrid = new QGridLayout();
    profileGrid->setObjectName(QStringLiteral("gridLayout_2"));
    checkUseICCProfile_ = new QCheckBox(tr("Embedded ICC profile"), this);
    checkUseICCProfile_->setObjectName(QStringLiteral("checkUseICCProfile"));
    comboProfile_ = new QComboBox(this);
    comboProfile_->setObjectName(QStringLiteral("comboProfile"));
    comboProfile_->setMinimumWidth(100);
    profileGrid->addWidget(checkUseICCProfile_, 0, 0);
    profileGrid->addWidget(comboProfile_, 0, 1);
    profileGrid->setColumnStretch(2, 1);
    grid->addLayout(profileGrid, 1, 0);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    comboBPP_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    comboProfile_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires for user picks and not for setCurrentIndex, so loading the page does not run
    // the combo slots. The checkbox's stateChanged does fire on setChecked.
    connect(comboBPP_, &QComboBox::activated, this, &TiffSettings::slotBPPchanged);
    connect(checkUseICCProfile_, &QCheckBox::stateChanged, this, &TiffSettings::on_checkUseICCProfile_stateChanged);
    connect(comboProfile_, &QComboBox::activated, this, &TiffSettings::on_comboProfile_activated);

    setFloatEnabled(false);
    comboProfile_->setEnabled(false);
    // Must precede readSettings, whose save takes the profile type from this combo's current
    // entry.
    profiles_.fillCombo(comboProfile_, tr("Browse..."));
    readSettings();
}

qel::_config_params TiffSettings::getOptions()
{
    qel::_config_params options;
    options.set_wstring("format", L"tiff");
    // The path comes from the stored type, not from currentProfile_. With embedding off the option
    // is still set, but to an empty string.
    const QString profile
        = checkUseICCProfile_->isChecked() ? profiles_.profileFilePath(profiles_.storedType()) : QString();
    options.set_wstring("tiff.profile", profile.toStdWString());
    options.set_wstring("tiff.type", typeText(bitsOfIndex(comboBPP_->currentIndex())));
    return options;
}

// Passing false takes the 32-bit entry out of the list and moves a stored 32 to 16; passing true
// leaves everything as it is. A repeated call is harmless, because the entry is then no longer
// found.
void TiffSettings::setFloatEnabled(bool enabled)
{
    if (enabled)
        return;
    // Only the depth is corrected here: the other controls may not hold their stored state
    // yet (the constructor retires 32 before it loads them), so saving them all would
    // overwrite the stored embedding choice.
    if (QSettings().value(QLatin1String(k_bits), 0).toInt() == 32) {
        QSettings().setValue(QLatin1String(k_bits), k_defaultBits);
        comboBPP_->setCurrentIndex(entryOfBits(comboBPP_, k_defaultBits));
    }
    const int entry32 = entryOfBits(comboBPP_, 32);
    if (entry32 >= 0)
        comboBPP_->removeItem(entry32);
}

// Inverse of indexOfBits. Once the 32-bit entry is gone, index 0 gives 16 and index 1 gives 8;
// with nothing selected (-1) the result is 0, for which typeText returns an empty string.
int TiffSettings::bitsOfIndex(int index) const
{
    for (const int bits : { 8, 16 }) {
        if (index == entryOfBits(comboBPP_, bits))
            return bits;
    }
    return 0;
}

// Knows only the depths 8 and 16, so 32 gives -1 even while its entry is still in the list.
int TiffSettings::indexOfBits(int bits) const
{
    for (const int depth : { 8, 16 }) {
        const int entry = entryOfBits(comboBPP_, depth);
        if (entry >= 0 && bits == depth)
            return entry;
    }
    return -1;
}

std::wstring TiffSettings::typeText(int bits)
{
    if (bits == 8)
        return L"8bit";
    if (bits == 16)
        return L"16bit";
    return std::wstring();
}

void TiffSettings::readSettings()
{
    const int type = profiles_.storedType();
    // Set before the checkbox is touched below, because the checkbox's slot already saves this
    // path.
    currentProfile_ = profiles_.profileFilePath(type);
    if (type == ProfileChoice::k_user)
        userProfile_ = currentProfile_;

    QSettings settings;
    int entry = indexOfBits(settings.value(QLatin1String(k_bits), k_defaultBits).toInt());
    // A depth this page does not offer would leave no entry selected and every later TIFF
    // save without a type: fall back to the default depth.
    if (entry < 0)
        entry = indexOfBits(k_defaultBits);
    // The depth has to be in place before setChecked: checking the box runs its slot, which saves
    // all controls, and would otherwise store whatever depth happened to be selected.
    comboBPP_->setCurrentIndex(entry);

    const bool embed = settings.value(QLatin1String(k_embed), true).toBool();
    checkUseICCProfile_->setChecked(embed);
    // Needed besides the slot, because stateChanged stays silent when the stored value is false
    // and the box is already unchecked.
    comboProfile_->setEnabled(embed);

    comboBPP_->setCurrentIndex(entry);
    // Writes the loaded state back, so a missing key gets its default and an unknown depth such as
    // 24 is replaced by 16. Just building the page therefore changes the settings.
    saveSettings();
}

void TiffSettings::saveSettings()
{
    {
        QSettings settings;
        settings.setValue(QLatin1String(k_embed), checkUseICCProfile_->isChecked());
        settings.setValue(QLatin1String(k_bits), bitsOfIndex(comboBPP_->currentIndex()));
    }
    // With the browse entry current there is no data, the type reads as 0, and storeProfile leaves
    // the stored profile alone.
    profiles_.storeProfile(comboProfile_->currentData().toInt(), currentProfile_);
}

void TiffSettings::slotBPPchanged(int index)
{
    comboBPP_->setCurrentIndex(index);
    saveSettings();
}

void TiffSettings::on_checkUseICCProfile_stateChanged(int state)
{
    comboProfile_->setEnabled(state == Qt::Checked);
    saveSettings();
}

void TiffSettings::on_comboProfile_activated(int index)
{
    // pickEntry has already stored a chosen profile, so no save follows; false means the browse
    // entry was picked.
    if (!profiles_.pickEntry(comboProfile_, index, currentProfile_, userProfile_))
        on_buttonBrowse_clicked();
}

void TiffSettings::on_buttonBrowse_clicked()
{
    // By now the combo has been refilled with the user's file selected, so the save sees type 1
    // together with the new path. A cancelled dialog stores nothing.
    if (profiles_.browseUserProfile(this, comboProfile_, tr("Browse..."), currentProfile_, userProfile_))
        saveSettings();
}
