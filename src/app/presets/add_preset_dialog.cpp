/*
 * Builds the dialog's widgets by hand and keeps three master check boxes in step with the members
 * under them. A click on a master goes through masterClicked() and sets its members; a click on a
 * member goes through memberClicked(), which works out the master again. Both end in
 * updateOkButton(). The OK button runs slotAccept(), which asks about the name through
 * signalFindPreset before it closes the dialog. name() and selectedKeys() read the widgets
 * themselves; no separate copy of the choice is kept.
 */
#include "presets/add_preset_dialog.h"

#include "base/custom_message_box.h"
#include "editing/operation_name.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

AddPresetDialog::AddPresetDialog(QWidget* parent, int type)
    : QDialog(parent)
    , type_(static_cast<OperationType::eOperationType>(type))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AddPresetDialogClass"));
    resize(239, 400);
    setModal(true);
    setWindowTitle(tr("Add Preset"));

    // Constructed on the dialog, the grid becomes its layout at once. addBox() fetches it through
    // layout() and casts it, so it has to exist before the first box is made and has to stay a
    // QGridLayout.
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);

    auto* label = new QLabel(tr("Preset Name:"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, 0, 0, 1, 2);
    lineEditPresetName_ = new QLineEdit(tr("User Preset"), this);
    lineEditPresetName_->setObjectName(QStringLiteral("lineEditPresetName"));
    lineEditPresetName_->setMinimumWidth(100);
    grid->addWidget(lineEditPresetName_, 0, 2, 1, 3);

    // Tone mapping starts off, styles and white balance on. Each master agrees with its members
    // from the start and some members are on, so OK can keep its default enabled state without a
    // call to updateOkButton() here.
    toneMapping_.master = addBox("checkBoxToneMapping", tr("Tone Mapping"), 2, 0, 4, false);
    // Member order matters: the table of names below and the one in selectedKeys() address members
    // by index, so a box moved within a list needs both tables changed.
    toneMapping_.members = { addBox("checkBoxBrightness", tr("Brightness"), 3, 2, 2, false),
        addBox("checkBoxHighlights", tr("Highlights"), 4, 2, 2, false),
        addBox("checkBoxShadows", tr("Shadows"), 5, 2, 2, false) };
    auto divider = [this, grid](const char* name, int row) {
        auto* line = new QWidget(this);
        line->setObjectName(QString::fromLatin1(name));
        line->setFixedHeight(2);
        line->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 0);"));
        grid->addWidget(line, row, 0, 1, 5);
    };
    divider("widget", 6);
    styles_.master = addBox("checkBoxStyles", tr("Styles"), 7, 0, 4, true);
    styles_.members = { addBox("checkBoxBlackPoint", tr("Black Point"), 8, 2, 3, true),
        addBox("checkBoxContrast", tr("Contrast"), 9, 2, 3, true),
        addBox("checkBoxSaturation", tr("Saturation"), 10, 2, 3, true) };
    divider("widget_2", 11);
    whiteBalance_.master = addBox("checkBoxWhiteBalance", tr("White Balance"), 12, 0, 4, true);
    whiteBalance_.members = { addBox("checkBoxWarmth", tr("Warmth"), 13, 2, 2, true),
        addBox("checkBoxTint", tr("Tint"), 14, 2, 2, true) };

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setCenterButtons(false);
    buttons->addWidget(buttonBox_);
    grid->addLayout(buttons, 15, 0, 1, 5);

    if (frame() == nullptr)
        ensureFrame(this);

    // OK leads to slotAccept() and not straight to accept(), so that a taken name can keep the
    // dialog open.
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &AddPresetDialog::slotAccept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The groups listen to clicked, which setChecked() and setCheckState() do not emit. Masters
    // and members can therefore set each other without running one another's slots in a loop.
    connect(toneMapping_.master, &QCheckBox::clicked, this, &AddPresetDialog::slotToneMappingStateChanged);
    connect(styles_.master, &QCheckBox::clicked, this, &AddPresetDialog::slotStylesStateChanged);
    connect(whiteBalance_.master, &QCheckBox::clicked, this, &AddPresetDialog::slotWhiteBalanceStateChanged);
    for (QCheckBox* member : std::as_const(toneMapping_.members))
        connect(member, &QCheckBox::clicked, this, &AddPresetDialog::slotSetToneMappingState);
    for (QCheckBox* member : std::as_const(styles_.members))
        connect(member, &QCheckBox::clicked, this, &AddPresetDialog::slotSetStylesState);
    for (QCheckBox* member : std::as_const(whiteBalance_.members))
        connect(member, &QCheckBox::clicked, this, &AddPresetDialog::slotSetWhiteBalanceState);

    // The members read as the adjustment rows are named.
    const struct {
        QCheckBox* box;
        int id;
    } names[] = { { toneMapping_.members.at(0), 8 }, { toneMapping_.members.at(1), 7 },
        { toneMapping_.members.at(2), 6 }, { styles_.members.at(0), 2 }, { styles_.members.at(1), 5 },
        { styles_.members.at(2), 4 }, { whiteBalance_.members.at(0), 3 }, { whiteBalance_.members.at(1), 0 } };
    // Replaces the text each member got from addBox(); the masters keep theirs.
    for (const auto& entry : names)
        entry.box->setText(OperationName::name(entry.id));
}

QCheckBox* AddPresetDialog::addBox(
    const char* objectName, const QString& text, int row, int column, int columnSpan, bool on)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setChecked(on);
    static_cast<QGridLayout*>(layout())->addWidget(box, row, column, 1, columnSpan);
    return box;
}

// Looks a box up by the object name given to addBox(), for example "checkBoxTint"; a name that no
// check box has gives null.
QCheckBox* AddPresetDialog::box(const char* objectName) const
{
    return findChild<QCheckBox*>(QString::fromLatin1(objectName));
}

QPushButton* AddPresetDialog::okButton() const
{
    return buttonBox_->button(QDialogButtonBox::Ok);
}

QString AddPresetDialog::name() const
{
    return lineEditPresetName_->text();
}

void AddPresetDialog::setName(const QString& name)
{
    lineEditPresetName_->setText(name);
}

QStringList AddPresetDialog::selectedKeys() const
{
    // Boxes and keys are paired by hand, and the words differ in places: checkBoxBrightness stands
    // for "exposure" and checkBoxBlackPoint for "blacks".
    const struct {
        const QCheckBox* box;
        const char* key;
    } keys[] = { { toneMapping_.members.at(0), "exposure" }, { toneMapping_.members.at(1), "highlights" },
        { toneMapping_.members.at(2), "shadows" }, { styles_.members.at(0), "blacks" },
        { styles_.members.at(1), "contrast" }, { styles_.members.at(2), "saturation" },
        { whiteBalance_.members.at(0), "warmth" }, { whiteBalance_.members.at(1), "tint" } };
    QStringList selected;
    for (const auto& entry : keys) {
        if (entry.box->isChecked())
            selected.append(QString::fromLatin1(entry.key));
    }
    // Added once even when both boxes are on. With the boxes as the dialog opens, the result is
    // blacks, contrast, saturation, warmth, tint, wb.e, wb.f.
    if (whiteBalance_.members.at(0)->isChecked() || whiteBalance_.members.at(1)->isChecked())
        selected << QStringLiteral("wb.e") << QStringLiteral("wb.f");
    return selected;
}

void AddPresetDialog::masterClicked(Group& group, bool on)
{
    // Once memberClicked() has shown a partial state, Qt leaves the master tristate, and a click
    // on it while unchecked moves it to partially checked with on = true. A click on a master
    // means all or nothing, so that state is raised to checked before the members follow.
    if (group.master->checkState() == Qt::PartiallyChecked)
        group.master->setCheckState(Qt::Checked);
    for (QCheckBox* member : std::as_const(group.members))
        member->setChecked(on);
    updateOkButton();
}

void AddPresetDialog::memberClicked(Group& group)
{
    int on = 0;
    for (const QCheckBox* member : std::as_const(group.members))
        on += member->isChecked() ? 1 : 0;
    // Two of the three styles make their master partial, three make it checked and none unchecks
    // it; comparing with the list's size lets the two white balance members use the same code.
    if (on == group.members.size())
        group.master->setCheckState(Qt::Checked);
    else if (on > 0)
        group.master->setCheckState(Qt::PartiallyChecked);
    else
        group.master->setCheckState(Qt::Unchecked);
    updateOkButton();
}

void AddPresetDialog::updateOkButton()
{
    bool any = false;
    // Only the members count, as only they yield keys in selectedKeys().
    for (const Group* group : { &toneMapping_, &styles_, &whiteBalance_ }) {
        for (const QCheckBox* member : group->members)
            any = any || member->isChecked();
    }
    okButton()->setEnabled(any);
}

void AddPresetDialog::slotToneMappingStateChanged(bool on)
{
    masterClicked(toneMapping_, on);
}

void AddPresetDialog::slotStylesStateChanged(bool on)
{
    masterClicked(styles_, on);
}

void AddPresetDialog::slotWhiteBalanceStateChanged(bool on)
{
    masterClicked(whiteBalance_, on);
}

void AddPresetDialog::slotSetToneMappingState(bool on)
{
    (void)on;
    memberClicked(toneMapping_);
}

void AddPresetDialog::slotSetStylesState(bool on)
{
    (void)on;
    memberClicked(styles_);
}

void AddPresetDialog::slotSetWhiteBalanceState(bool on)
{
    (void)on;
    memberClicked(whiteBalance_);
}

void AddPresetDialog::slotAccept()
{
    bool found = false;
    // The receiver answers through the reference, so the connection must be direct: found has to
    // be set when the emit returns. With no receiver it stays false and the name counts as free.
    emit signalFindPreset(lineEditPresetName_->text(), type_, found);
    if (found) {
        CustomMessageBox::warning(this, QCoreApplication::applicationName(),
            QCoreApplication::translate("AddPresetDialog", "Preset named %1 already exists")
                .arg(lineEditPresetName_->text()),
            QMessageBox::Ok);
        return;
    }
    accept();
}
