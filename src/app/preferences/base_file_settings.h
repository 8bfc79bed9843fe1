#pragma once
// The interface of the save-option pages: each page answers the writer options of its format.

#include "runtime/config_params.h"

#include <QtPlugin>

/// A save-option page (TIFF, JPEG, OpenEXR, Qoz). A page restores the stored choice in its
/// constructor, so a page built off-screen answers it at once. Pages are widgets and are
/// destroyed as widgets: there is deliberately no virtual destructor here.
class BaseFileSettings {
public:
    /// A fresh option set: "format" (the output driver name) and one "<format>.<option>" key per
    /// writer option.
    virtual qel::_config_params getOptions() = 0;

protected:
    BaseFileSettings() = default;
    ~BaseFileSettings() = default;
};

Q_DECLARE_INTERFACE(BaseFileSettings, "NVT.HDRZentor.BaseFileSettings")
