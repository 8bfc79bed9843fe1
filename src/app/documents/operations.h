#pragma once
// Editing steps as the GUI passes them around: a named core transformation with its parameters.

#include "runtime/config_params.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

/// One operation: the name of a core transformation, its parameters and the application
/// version at the moment it was made.
class OperationLib {
public:
    OperationLib();
    explicit OperationLib(const std::string& name);
    OperationLib(const std::string& name, const qel::_config_params& parameters);
    OperationLib(const OperationLib& other) = default;
    OperationLib& operator=(const OperationLib& other) = default;
    virtual ~OperationLib();

    std::string getName() const { return name_; }
    qel::_config_params getParameters() const { return parameters_; }
    void setParameters(const qel::_config_params& parameters) { parameters_ = parameters; }
    /// The application version when the operation was constructed (copies keep the source's).
    QString getVersion() const { return version_; }

private:
    std::string name_;
    qel::_config_params parameters_;
    QString version_;
};

/// An ordered, implicitly shared list of operations.
using OperationsList = QList<OperationLib>;

/// A typed, named group of operations: the unit the image processor runs.
class OperationUI {
public:
    explicit OperationUI(int type);
    OperationUI(const OperationUI& other) = default;
    OperationUI& operator=(const OperationUI& other) = default;
    virtual ~OperationUI();

    int getType() const { return type_; }
    OperationsList getOperations() const { return operations_; }
    void setOperations(const OperationsList& operations) { operations_ = operations; }
    void clearOperations() { operations_.clear(); }
    QString getName() const { return name_; }
    void setName(const QString& name) { name_ = name; }

protected:
    QString name_;
    OperationsList operations_;
    int type_;
    QString secondText_;
    QStringList textList_;
};
