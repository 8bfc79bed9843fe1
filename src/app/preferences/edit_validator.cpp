/*
 * Judges a numeric line edit against a range whenever its text changes and announces the verdict.
 * QLineEdit's textChanged drives textEdited(), which runs check(), keeps the result in valid_ and
 * emits isValidInput; validate() does the same on request. Until a subclass sets rangeValidator_,
 * nothing is judged.
 */
#include "preferences/edit_validator.h"

#include <QIntValidator>

#include <climits>

editValidator::editValidator(QWidget* parent)
    : QLineEdit(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumWidth(50);
    setMaximumWidth(50);
    connect(this, &QLineEdit::textChanged, this, &editValidator::textEdited);
}

bool editValidator::check(const QString& text) const
{
    // QValidator::validate() takes its arguments by non-const reference, hence the copy. Callers
    // must test rangeValidator_ first, since it is dereferenced here.
    QString copy = text;
    int position = 0;
    return !text.isEmpty() && rangeValidator_->validate(copy, position) == QValidator::Acceptable;
}

bool editValidator::validate()
{
    if (rangeValidator_) {
        valid_ = check(text());
        emit isValidInput(valid_);
    }
    return valid_;
}

void editValidator::textEdited(const QString& text)
{
    if (!rangeValidator_)
        return;
    valid_ = check(text);
    emit isValidInput(valid_);
}

editValidatorInt::editValidatorInt(QWidget* parent)
    : editValidatorInt(INT_MIN, INT_MAX, parent)
{
}

editValidatorInt::editValidatorInt(int minimum, int maximum, QWidget* parent)
    : editValidator(parent)
    , minimum_(minimum)
    , maximum_(maximum)
{
    initValidator();
}

void editValidatorInt::initValidator()
{
    rangeValidator_ = new QIntValidator(minimum_, maximum_, this);
    // The installed validator spans all ints, so an out-of-range number can still be typed;
    // rangeValidator_ is consulted but not installed. With a range of 1 to 1000, "1500" stays in
    // the field and is reported invalid.
    setValidator(new QIntValidator(INT_MIN, INT_MAX, this));
    updateToolTip();
}

void editValidatorInt::updateToolTip()
{
    setToolTip(QStringLiteral("Min %1\nMax %2").arg(minimum_).arg(maximum_));
}

void editValidatorInt::setRange(int minimum, int maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    delete rangeValidator_;
    rangeValidator_ = new QIntValidator(minimum_, maximum_, this);
    updateToolTip();
}

void editValidatorInt::setValue(int value)
{
    setText(QStringLiteral("%1").arg(value));
}
