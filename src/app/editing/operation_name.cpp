/*
 * Fills a table from ids 0 to 8 to translated names in array order, and looks up one name in a
 * table built afresh for each call.
 */
#include "editing/operation_name.h"

#include <QCoreApplication>

OperationName::OperationName()
{
    // The position in this array is the id, so an entry inserted before the end would rename the
    // rows behind it.
    static const char* const k_names[] = {
        QT_TRANSLATE_NOOP("OperationName", "Tint"),
        QT_TRANSLATE_NOOP("OperationName", "Highlight Recovery"),
        QT_TRANSLATE_NOOP("OperationName", "Black Point"),
        QT_TRANSLATE_NOOP("OperationName", "Warmth"),
        QT_TRANSLATE_NOOP("OperationName", "Saturation"),
        QT_TRANSLATE_NOOP("OperationName", "Contrast"),
        QT_TRANSLATE_NOOP("OperationName", "Shadows"),
        QT_TRANSLATE_NOOP("OperationName", "Highlights"),
        QT_TRANSLATE_NOOP("OperationName", "Exposure EV"),
    };
    int id = 0;
    for (const char* text : k_names)
        names_.insert(id++, QCoreApplication::translate("OperationName", text));
}

OperationName::~OperationName() = default;

QString OperationName::name(int id)
{
    const OperationName table;
    return table.names_.value(id);
}
