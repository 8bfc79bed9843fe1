#pragma once
// The display names of the adjustment samples, shared by the sliders and the add-preset dialog.

#include <QMap>
#include <QString>

/// The table from sample id to translated display name.
class OperationName {
public:
    OperationName();
    virtual ~OperationName();

    /// The display name of a sample id (0 to 8), translated with the translator installed now;
    /// empty for any other id.
    static QString name(int id);

private:
    QMap<int, QString> names_;
};
