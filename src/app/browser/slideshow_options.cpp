/*
 * Builds two settings widgets for the slideshow and moves their values between the controls and
 * QSettings. The panel writes a setting when the slider is released or a checkbox is clicked, and
 * its static getters open the store anew, so a setting can be read without a panel. The dialog
 * instead keeps edits in its fields, corrects them from a timer once typing pauses, and writes
 * both when it receives a close event. The two share no keys, and their times differ in unit: the
 * panel stores seconds, the dialog milliseconds.
 */
#include "browser/slideshow_options.h"

#include "preferences/edit_validator.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QStandardPaths>

namespace {

// Stored values are found by these exact strings, so renaming one leaves the user's saved value
// unread and the default takes its place.
constexpr char k_duration[] = "Settings/Slideshow/Duration";
constexpr char k_fade[] = "Settings/Slideshow/FadeTransition";
constexpr char k_loop[] = "Settings/Slideshow/LoopPlayback";
constexpr char k_random[] = "Settings/Slideshow/RandomOrder";
constexpr char k_manual[] = "Settings/Slideshow/ManualAdvance";
// Holds milliseconds, while the field shows seconds: an entry of 7 is stored as 7000.
constexpr char k_timeout[] = "SlideShow/TimeOut";
constexpr char k_image_path[] = "SlideShow/ImagePath";

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// A key that was never written reads as false, so the checkboxes start clear on an empty store.
// The default-constructed QSettings finds its store through the application's organization and
// name, which must be set before the first call.
bool storedFlag(const char* name)
{
    return QSettings().value(key(name), false).toBool();
}

// The temporary QSettings lives for this one statement; other QSettings objects on the same store
// in this process see the new value at once, so the static getters need no notice of a change.
void storeValue(const char* name, const QVariant& value)
{
    QSettings().setValue(key(name), value);
}

} // namespace

// --- SlideShowOptions ----------------------------------------------------------------------------------------

SlideShowOptions::SlideShowOptions(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SlideShowOptions"));
    setWindowTitle(tr("Form"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));

    auto* durationSample = new QWidget(this);
    durationSample->setObjectName(QStringLiteral("DurationSample"));
    durationSample->setFixedHeight(30);
    auto* durationGrid = new QGridLayout(durationSample);
    durationGrid->setObjectName(QStringLiteral("gridLayout"));
    durationGrid->setContentsMargins(0, 0, 0, 0);
    auto* durationRow = new QHBoxLayout;
    durationRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    auto* labelDuration = new QLabel(tr("Duration"), durationSample);
    labelDuration->setObjectName(QStringLiteral("labelDuration"));
    labelDuration->setMinimumWidth(100);
    // Mirrors the label's default left alignment, so the text sits against the slider instead of
    // at the far edge.
    labelDuration->setLayoutDirection(Qt::RightToLeft);
    sliderDuration_ = new QSlider(Qt::Horizontal, durationSample);
    sliderDuration_->setObjectName(QStringLiteral("sliderDuration"));
    labelDurationValue_ = new QLabel(tr("5 sec"), durationSample);
    labelDurationValue_->setObjectName(QStringLiteral("labelDurationValue"));
    labelDurationValue_->setMinimumWidth(60);
    durationRow->addWidget(labelDuration);
    durationRow->addWidget(sliderDuration_);
    durationRow->addWidget(labelDurationValue_);
    durationGrid->addLayout(durationRow, 0, 0);
    grid->addWidget(durationSample, 0, 0);

    checkBoxFadeTransition_
        = addRow("horizontalLayout", "labelFadeTransition", tr("Fade Transition"), "checkBoxFadeTransition");
    checkBoxLoopPlayback_
        = addRow("horizontalLayout_2", "labelLoopPlayback", tr("Loop Playback"), "checkBoxLoopPlayback");
    checkBoxRandomOrder_ = addRow("horizontalLayout_3", "labelRandomOrder", tr("Random Order"), "checkBoxRandomOrder");
    checkBoxManual_ = addRow("horizontalLayout_5", "labelManual", tr("Manual advance"), "checkBoxManual");

    // valueChanged follows each step of a drag and only refreshes the label; the write waits for
    // sliderReleased, so one drag causes one write.
    connect(sliderDuration_, &QSlider::valueChanged, this, &SlideShowOptions::slotDurationSliderChanged);
    connect(sliderDuration_, &QSlider::sliderReleased, this, &SlideShowOptions::slotDurationSliderReleased);
    // clicked is not emitted by setChecked(), whereas toggled would be, so loadSettings() can fill
    // the boxes without writing the same values back.
    connect(checkBoxFadeTransition_, &QCheckBox::clicked, this, &SlideShowOptions::slotFadeTransition);
    connect(checkBoxLoopPlayback_, &QCheckBox::clicked, this, &SlideShowOptions::slotLoopPlayback);
    connect(checkBoxRandomOrder_, &QCheckBox::clicked, this, &SlideShowOptions::slotRandomOrder);
    connect(checkBoxManual_, &QCheckBox::clicked, this, &SlideShowOptions::slotManualAdvance);
    // Has to come before loadSettings(), because setValue() clamps to the range in force and a new
    // QSlider runs from 0 to 99.
    sliderDuration_->setRange(1, 30);
    loadSettings();
}

// Appends one row with a label and a checkbox to the panel's grid and returns the box, which the
// panel owns as its Qt parent. The constructor must have installed the QGridLayout first, since
// the cast of layout() is unchecked.
QCheckBox* SlideShowOptions::addRow(
    const char* layoutName, const char* labelName, const QString& text, const char* boxName)
{
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(layoutName));
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(labelName));
    label->setMinimumWidth(125);
    label->setLayoutDirection(Qt::RightToLeft);
    auto* box = new QCheckBox(this);
    box->setObjectName(QString::fromLatin1(boxName));
    box->setLayoutDirection(Qt::RightToLeft);
    row->addWidget(label);
    row->addWidget(box);
    // The expanding spacer takes the spare width, which keeps the label and its box side by side
    // at the left.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // rowCount() is one past the last row, so each call adds below the previous one: with the
    // duration in row 0, the four boxes take rows 1 to 4.
    grid->addLayout(row, grid->rowCount(), 0);
    return box;
}

// The 5 applies only when the key is absent; a stored text that is not a number gives 0, as
// QVariant::toInt() does.
int SlideShowOptions::getDuration()
{
    return QSettings().value(key(k_duration), 5).toInt();
}

bool SlideShowOptions::getFadeTransition()
{
    return storedFlag(k_fade);
}

bool SlideShowOptions::getLoopPlayback()
{
    return storedFlag(k_loop);
}

bool SlideShowOptions::getRandomOrder()
{
    return storedFlag(k_random);
}

bool SlideShowOptions::getManualAdvance()
{
    return storedFlag(k_manual);
}

void SlideShowOptions::loadSettings()
{
    const int duration = getDuration();
    sliderDuration_->setValue(duration);
    // setValue() emits valueChanged only when the value differs, so a reload that finds the slider
    // already in place would leave the label alone. The direct call sets the text in both cases.
    slotDurationSliderChanged(duration);
    checkBoxFadeTransition_->setChecked(getFadeTransition());
    checkBoxLoopPlayback_->setChecked(getLoopPlayback());
    checkBoxRandomOrder_->setChecked(getRandomOrder());
    checkBoxManual_->setChecked(getManualAdvance());
}

void SlideShowOptions::slotDurationSliderChanged(int seconds)
{
    labelDurationValue_->setText(QStringLiteral("%1 %2").arg(seconds).arg(tr("sec")));
}

void SlideShowOptions::slotDurationSliderReleased()
{
    // Takes the number from the slider, not the label, so what is stored lies within the slider's
    // range and carries no translated unit.
    storeValue(k_duration, sliderDuration_->value());
}

void SlideShowOptions::slotFadeTransition(bool on)
{
    storeValue(k_fade, on);
}

void SlideShowOptions::slotLoopPlayback(bool on)
{
    storeValue(k_loop, on);
}

void SlideShowOptions::slotRandomOrder(bool on)
{
    storeValue(k_random, on);
}

void SlideShowOptions::slotManualAdvance(bool on)
{
    storeValue(k_manual, on);
}

// --- SlideShowParamsDialog -----------------------------------------------------------------------------------

SlideShowParamsDialog::SlideShowParamsDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , chooseFolder([](QWidget* owner, const QString& start) {
        // DontResolveSymlinks keeps a linked folder under the path the user picked instead of
        // replacing it with the link's target.
        return QFileDialog::getExistingDirectory(owner, SlideShowParamsDialog::tr("Open Directory"), start,
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    })
{
    setObjectName(QStringLiteral("SlideShowParamsDialogClass"));
    resize(295, 109);
    setWindowTitle(tr("Slideshow Options"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    auto* intervalRow = new QHBoxLayout;
    intervalRow->setObjectName(QStringLiteral("horizontalLayout"));
    auto* intervalLabel = new QLabel(tr("Time spacing:"), this);
    intervalLabel->setObjectName(QStringLiteral("IntervalLabel"));
    editInterval_ = new editValidatorInt(this);
    editInterval_->setObjectName(QStringLiteral("EditInterval"));
    editInterval_->setMaximumWidth(50);
    // Only a starting text: loadSettings() replaces it before the constructor ends.
    editInterval_->setText(QStringLiteral("300"));
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(editInterval_);
    grid->addLayout(intervalRow, 0, 0);

    auto* pathRow = new QHBoxLayout;
    pathRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    editPath_ = new QLineEdit(this);
    editPath_->setObjectName(QStringLiteral("editPath"));
    buttonPath_ = new QPushButton(QStringLiteral("..."), this);
    buttonPath_->setObjectName(QStringLiteral("buttonPath"));
    buttonPath_->setFixedSize(30, 22);
    pathRow->addWidget(editPath_);
    pathRow->addWidget(buttonPath_);
    grid->addLayout(pathRow, 1, 0);

    editInterval_->setRange(3, 100);
    // Runs this class's version even if a subclass overrides it, because the call is made during
    // construction. It stands before the textChanged connections so that filling the fields does
    // not start the check timer.
    loadSettings();

    connect(buttonPath_, &QPushButton::released, this, &SlideShowParamsDialog::slotbButtonPathReleased);
    // The timer repeats, as it is not set to single shot; slotValidate() is what ends it.
    validateTimer_.setInterval(1500);
    connect(&validateTimer_, &QTimer::timeout, this, &SlideShowParamsDialog::slotValidate);
    connect(editInterval_, &QLineEdit::textChanged, this, &SlideShowParamsDialog::slotEditIntervalTextChanged);
    connect(editPath_, &QLineEdit::textChanged, this, &SlideShowParamsDialog::slotEditPathChanged);
}

QString SlideShowParamsDialog::defaultImagePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString SlideShowParamsDialog::getImagePath()
{
    return settings_.value(key(k_image_path), defaultImagePath()).toString();
}

void SlideShowParamsDialog::loadSettings()
{
    // Integer division drops parts of a second: a stored 4500 shows as 4, and an absent value
    // gives 5000 / 1000 = 5.
    editInterval_->setText(QString::number(settings_.value(key(k_timeout), 5000).toInt() / 1000));
    editPath_->setText(getImagePath());
}

// Writes the fields as they stand, with no check of its own; closeEvent() calls slotValidate()
// beforehand for that reason. A text that is not a number would be stored as 0, since toInt()
// returns 0 for it.
void SlideShowParamsDialog::saveSettings()
{
    settings_.setValue(key(k_image_path), editPath_->text());
    settings_.setValue(key(k_timeout), editInterval_->text().toInt() * 1000);
}

void SlideShowParamsDialog::slotEditIntervalTextChanged(const QString& text)
{
    (void)text;
    validateTimer_.stop();
    validateTimer_.start();
}

// Shares one timer with the interval field, so an edit in either field postpones the check of
// both.
void SlideShowParamsDialog::slotEditPathChanged(const QString& text)
{
    (void)text;
    validateTimer_.stop();
    validateTimer_.start();
}

void SlideShowParamsDialog::slotValidate()
{
    if (!editInterval_->validate())
        editInterval_->setText(QString::number(settings_.value(key(k_timeout), 5000).toInt() / 1000));
    if (!QDir(editPath_->text()).exists())
        editPath_->setText(getImagePath());
    // Must stay last: a setText() above that changes a field emits textChanged, and the edit slots
    // then start the timer again. Stopped earlier, it would fire once more after the correction.
    validateTimer_.stop();
}

void SlideShowParamsDialog::slotbButtonPathReleased()
{
    // The field's text is the starting folder even if it has not been checked yet. A chosen folder
    // that differs from it counts as an edit and goes through the same delayed check.
    const QString chosen = chooseFolder(this, editPath_->text());
    // A cancelled chooser answers nothing; the folder shown stays.
    if (!chosen.isEmpty())
        editPath_->setText(chosen);
}

void SlideShowParamsDialog::closeEvent(QCloseEvent* event)
{
    // Checks now instead of waiting for the timer, so an edit made less than 1.5 s before closing
    // is still examined. Saving first would store the text as typed.
    slotValidate();
    saveSettings();
    QDialog::closeEvent(event);
}
