#pragma once
// The XML text form of an image meta, as stored in dumps, Qoz headers, the
// thumbnail cache and the metadata output driver:
//
//   <?xml version="1.0"?>
//   <meta>
//     <internal>
//       <tag name="height" type="meta::type::integer" size="1">480	</tag>
//       <tag name="width" type="meta::type::integer" size="1">640	</tag>
//     </internal>
//     <external format="EXIF">
//       <tag name="..." type="..." size="...">...</tag>
//     </external>
//   </meta>
//
// Tags and blocks in byte-wise name order, one line each, every line ending in a
// line feed. Values of string, history, number, binary and object tags are escaped
// (which leaves well-formed number, binary and object texts as they are); any other
// type is written as "***hidden***". Names
// are written unescaped, so tag, type and format names must not hold '"', '<' or '>'.
//
// The reader is lax and knows only this form: an element name matches any element
// whose name begins with it, elements of one name cannot nest, no comments.

#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/meta_tag.h"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace qel::image {

/// One element found by find_xml_element().
struct _xml_element {
    std::map<std::string, std::string> attributes; ///< as written, no entity decoding
    std::string content; ///< text between the opening and the closing
    std::size_t consumed = 0; ///< length of the searched text up to and including the closing
};

/// Writes the whole document in one piece.
void write_meta_xml(const _generic_image_meta& meta, std::ostream& out);

/// Reads a document into `meta`, adding to and overwriting what it holds. Throws
/// _nvterror_runtime "Metadata error: can't find node" when "meta" or "internal" is
/// missing (a truncated document, an unreadable stream). A damaged tag or block ends
/// the reading of its element and of what follows it; what was read before stays.
/// A tag whose size is negative or beyond 32 bits counts as damaged.
void read_meta_xml(_generic_image_meta& meta, std::istream& in);

/// Writes one line per tag (four blanks, the tag element, a line feed), in name order.
std::ostream& write_tags_xml(std::ostream& out, const _meta_collection& tags);

/// Reads the "tag" elements of `element`'s content into `tags` until the first damaged
/// or missing one. Never throws except std::bad_alloc.
void read_tags_xml(_meta_collection& tags, const _xml_element& element);

/// Finds the first element `name` in `text`. Throws _nvterror_runtime
/// "Metadata error: can't find node" when its opening or closing is missing or
/// they are out of order, or its attributes are damaged.
_xml_element find_xml_element(const std::string& name, std::string_view text);

/// Replaces & < > ' " by their five entities.
std::string xml_escape(std::string_view text);
/// Replaces the five entities by their characters in one left-to-right pass (an
/// entity produced by decoding another is not decoded again).
std::string xml_unescape(std::string_view text);

} // namespace qel::image
