#pragma once
// An object that can travel inside an object tag (meta_adapter.h), such as the
// 8-bit thumbnail bitmap ("rgb24").

#include <string>

namespace qel::image {

/// Serialisable object. A class read back from an object tag also provides
/// `static std::unique_ptr<T> deserialise(const std::string& bytes)`.
class _serializable {
public:
    virtual ~_serializable() = default;
    /// Name of the byte format ("rgb24"); becomes the tail of the tag type.
    virtual std::string format_name() const = 0;
    /// The object's bytes.
    virtual std::string serialise() const = 0;
};

} // namespace qel::image
