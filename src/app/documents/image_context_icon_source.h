#pragma once
// The open document as the presets strip's icon renders see it.

#include "documents/image_context.h"
#include "documents/preset_icon_source.h"

/// A document seen through the preset icons' interface: its source set's navigator, screen-size
/// and full-size states, its store state and copies of its interactive transformation. Every
/// accessor is safe on pool threads. The adapter keeps the document alive; the document's own
/// deleter takes care that it is destroyed on the GUI thread, and the adapter itself is let go
/// through releaseOnGuiThread by the renders.
class ImageContextIconSource : public PresetIconSource {
public:
    explicit ImageContextIconSource(ImageContextPointer document);
    ~ImageContextIconSource() override;

    /// The adapter over `document`; null for a null document.
    static PresetIconSourcePointer create(const ImageContextPointer& document);

    HistoricImagePointer navigatorImage() const override;
    HistoricImagePointer screenImage() const override;
    HistoricImagePointer fullImage() const override;
    int storeState() const override;
    std::unique_ptr<qel::interactive::_transformation> cloneTransformation() const override;

    /// The document behind the adapter.
    const ImageContextPointer& document() const { return document_; }

private:
    HistoricImagePointer sourceState(int slot) const;

    ImageContextPointer document_;
};
