/*
 * Stamps each newly constructed operation with the application version QCoreApplication reports at
 * that moment; the defaulted copies in the header carry the stamp along instead of taking a new
 * one.
 */
#include "documents/operations.h"

#include <QCoreApplication>

OperationLib::OperationLib()
    : version_(QCoreApplication::applicationVersion())
{
}

OperationLib::OperationLib(const std::string& name)
    : name_(name)
    , version_(QCoreApplication::applicationVersion())
{
}

OperationLib::OperationLib(const std::string& name, const qel::_config_params& parameters)
    : name_(name)
    , parameters_(parameters)
    , version_(QCoreApplication::applicationVersion())
{
}

OperationLib::~OperationLib() = default;

OperationUI::OperationUI(int type)
    : type_(type)
{
}

OperationUI::~OperationUI() = default;
