#pragma once
// Named, typed metadata tags and the collection that holds them. A tag keeps its
// values as text whatever its type; the typed adapters (meta_adapter.h) write and
// parse that text, the XML form (meta_xml.h) stores whole collections.

#include <cstdint>
#include <map>
#include <string>

namespace qel::image {

// Tag-type names. Compare by text, never by address.
inline constexpr char k_meta_type_integer[] = "meta::type::integer"; ///< decimal values, each followed by a TAB
inline constexpr char k_meta_type_float[] = "meta::type::float"; ///< %g values (6 digits), each followed by a TAB
inline constexpr char k_meta_type_rational[] = "meta::type::rational"; ///< "num/den" values, each followed by a TAB
inline constexpr char k_meta_type_string[] = "meta::type::string"; ///< one wide text as UTF-8
inline constexpr char k_meta_type_binary[] = "meta::type::binary"; ///< one byte block in Base64
/// Prefix of object tags: the full type is this, "::" and the object's format name
/// ("meta::type::object::rgb24"); the value is the Base64 of the serialised bytes.
inline constexpr char k_meta_type_object[] = "meta::type::object";
inline constexpr char k_meta_type_history[] = "meta::type::history"; ///< text, kept like a string
inline constexpr char k_meta_type_unknown[] = "unknown TYPE"; ///< type of a tag never assigned

/// One tag: a type name, the number of values and the values as text. A plain value.
class _meta_tag {
public:
    /// Type "unknown TYPE", size 0, empty value.
    _meta_tag();
    _meta_tag(std::string type, std::uint64_t size, std::string value);

    const std::string& type() const { return type_; }
    std::string& type() { return type_; }
    /// Number of values held in the text.
    std::uint64_t size() const { return size_; }
    std::uint64_t& size() { return size_; }
    /// The values in the text form of the type (bytes).
    const std::string& value() const { return value_; }
    std::string& value() { return value_; }

    /// Equal when type, value and size are all equal.
    friend bool operator==(const _meta_tag& a, const _meta_tag& b)
    {
        return a.type_ == b.type_ && a.value_ == b.value_ && a.size_ == b.size_;
    }

private:
    std::string type_;
    std::uint64_t size_;
    std::string value_;
};

/// Tags by name, in byte-wise name order (upper case before lower case: "DPI",
/// "NVT::bnoise", "Thumbnail", "height", "width"). All map operations stay available;
/// iteration order is what the XML writer relies on.
class _meta_collection : public std::map<std::string, _meta_tag> {
public:
    using std::map<std::string, _meta_tag>::map;
    virtual ~_meta_collection();

    /// Stores a copy of `tag` under `name`, replacing a tag of that name.
    void set(const std::string& name, const _meta_tag& tag);
    /// The tag stored under `name`; valid until the collection changes. Throws
    /// _nvterror_runtime "Metadata error: non-existent meta tag '<name>' requested"
    /// (translated in "qel_core") when absent.
    const _meta_tag& get(const std::string& name) const;
};

} // namespace qel::image
