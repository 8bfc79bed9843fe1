#pragma once
// The three image states of one document: screen size, full size and navigator.

#include "display/historic_image.h"

#include <QObject>
#include <QSharedPointer>

/// Holds a document's screen-size, full-size and navigator states (slots 0, 1, 2).
class CurrentImageEx : public QObject {
    Q_OBJECT

public:
    CurrentImageEx();
    ~CurrentImageEx() override;

    /// The state in slot `type`; null for an empty slot or another value.
    HistoricImagePointer get_image(int type) const;
    /// Takes ownership of `state` into slot `type` (0, 1, 2; other values: nothing, and the
    /// state stays the caller's) and forwards its signalRGBrestored as signalRGBupdate. Should
    /// taking it over throw, the state is deleted.
    void set_image(int type, HistoricImage* state);
    /// store() of the full-size, screen-size and navigator states, those present.
    void store_all();
    /// restore() in the same order.
    void restore_all();
    /// Empties the three slots.
    void clear();

signals:
    void signalRGBupdate(BitmapImageRgb32* bitmap);

private:
    HistoricImagePointer slots_[3];
};

using CurrentImageExPointer = QSharedPointer<CurrentImageEx>;
