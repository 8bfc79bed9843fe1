#pragma once
// What the presets dock and its icons need of the current document, so that the icon renders do not depend on
// the document class: its navigator and screen-size image states, whether it is in memory, and
// a copy of its interactive transformation.

#include "display/historic_image.h"

#include <QSharedPointer>

#include <memory>

namespace qel::interactive {
class _transformation;
}

/// The current document as seen by the preset icon renders. Implementations are called on pool
/// threads and must be safe there.
class PresetIconSource {
public:
    virtual ~PresetIconSource() = default;

    /// The navigator state (slot 2) of the document's source set; null when missing.
    virtual HistoricImagePointer navigatorImage() const = 0;
    /// The screen-size state (slot 0) of the document's source set; null when missing.
    virtual HistoricImagePointer screenImage() const = 0;
    /// The full-size state (slot 1) of the document's source set; null when missing.
    virtual HistoricImagePointer fullImage() const { return HistoricImagePointer(); }
    /// The document's store state: 0 while fully in memory, anything else while it is being
    /// stored or is stored.
    virtual int storeState() const = 0;
    /// A copy of the document's interactive transformation for use on the calling thread; null
    /// when the document has none.
    virtual std::unique_ptr<qel::interactive::_transformation> cloneTransformation() const = 0;
};

using PresetIconSourcePointer = QSharedPointer<PresetIconSource>;

Q_DECLARE_METATYPE(PresetIconSourcePointer)

/// Drops `pointer`'s reference on the GUI thread: at once when called there (or without an
/// application), else through a queued call, so that a document whose last reference a worker
/// holds is never destroyed on that worker.
void releaseOnGuiThread(PresetIconSourcePointer& pointer);
