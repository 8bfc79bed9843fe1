#pragma once
// Numeric entry fields that judge their text against a range and announce whether it is valid.

#include <QLineEdit>
#include <QPointer>
#include <QValidator>

/// A 50-pixel line edit checked against a range validator (set by subclasses) on every change.
class editValidator : public QLineEdit {
    Q_OBJECT
public:
    explicit editValidator(QWidget* parent = nullptr);

    /// The result of the last check (true before any check).
    bool isValid() const { return valid_; }
    /// Checks the current text (when there is a range validator), stores and announces the
    /// result; answers the stored flag.
    bool validate();

signals:
    /// Emitted on every check, also when the result did not change.
    void isValidInput(bool valid);

public slots:
    /// Checks `text` when there is a range validator.
    void textEdited(const QString& text);

protected:
    bool check(const QString& text) const;

    bool valid_ = true;
    QPointer<QValidator> rangeValidator_;
};

/// The integer variant: any int can be typed, the range decides validity; the tooltip shows
/// "Min <minimum>" and "Max <maximum>" on two lines.
class editValidatorInt : public editValidator {
    Q_OBJECT
public:
    explicit editValidatorInt(QWidget* parent = nullptr);
    editValidatorInt(int minimum, int maximum, QWidget* parent = nullptr);

    /// New bounds; the current text is not checked again.
    void setRange(int minimum, int maximum);
    /// Shows the value's decimal text, which runs the check.
    void setValue(int value);

private:
    void initValidator();
    void updateToolTip();

    int minimum_;
    int maximum_;
};
