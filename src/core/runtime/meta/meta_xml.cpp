#include "runtime/meta/meta_xml.h"

#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>

namespace qel::image {

namespace {

constexpr char k_hidden[] = "***hidden***";

[[noreturn]] void throw_no_node()
{
    throw_runtime_error(QEL_FILE, __LINE__, "Metadata error: can't find node");
}

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The text a tag's value is written as, chosen by its type. Number, binary and object
// texts never hold a character that escaping changes, so they are escaped as well:
// a value read from a damaged file ("&lt;/tag&gt;" decodes to "</tag>") can then
// not close its element early and plant tags when the meta is written again.
std::string value_text(const _meta_tag& tag)
{
    const std::string& type = tag.type();
    if (type == k_meta_type_integer || type == k_meta_type_float || type == k_meta_type_rational
        || type == k_meta_type_binary || starts_with(type, std::string(k_meta_type_object) + "::")
        || type == k_meta_type_string || type == k_meta_type_history)
        return xml_escape(tag.value());
    return k_hidden;
}

// Attributes as this format writes them: a blank, key, '=', a double quote, the value
// up to the next double quote. Anything else that is not trailing blanks is damage.
void read_attributes(std::string_view text, std::map<std::string, std::string>& attributes)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++pos; // the blank before the attribute
        const std::size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos) {
            for (std::size_t i = pos; i < text.size(); ++i)
                if (!is_c_space(text[i]))
                    throw_no_node();
            return;
        }
        const std::size_t value_begin = eq + 2; // after '=' and the opening quote
        if (value_begin > text.size())
            throw_no_node();
        const std::size_t quote = text.find('"', value_begin);
        if (quote == std::string_view::npos)
            throw_no_node();
        attributes[std::string(text.substr(pos, eq - pos))]
            = std::string(text.substr(value_begin, quote - value_begin));
        pos = quote + 1;
    }
}

std::string attribute(const _xml_element& element, const char* key)
{
    const auto it = element.attributes.find(key);
    return it == element.attributes.end() ? std::string() : it->second;
}

// The "size" attribute by atoi's rules (leading blanks, a sign, digits up to the first
// other character, 0 without digits). A size is a count: negative values and values
// beyond the signed 32-bit range are damage, never a huge unsigned count.
std::uint64_t parse_size(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            throw_runtime_error(QEL_FILE, __LINE__, "Metadata error: incorrect tag size");
    }
    if (negative && value != 0)
        throw_runtime_error(QEL_FILE, __LINE__, "Metadata error: incorrect tag size");
    return static_cast<std::uint64_t>(value);
}

} // namespace

std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string xml_unescape(std::string_view text)
{
    static constexpr struct {
        std::string_view entity;
        char c;
    } k_entities[] = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&apos;", '\'' }, { "&quot;", '"' } };

    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& e : k_entities) {
                if (text.compare(i, e.entity.size(), e.entity) == 0) {
                    out += e.c;
                    i += e.entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out += text[i++];
    }
    return out;
}

std::ostream& write_tags_xml(std::ostream& out, const _meta_collection& tags)
{
    static const _mformat<char> k_line("<tag name=\"{0}\" type=\"{1}\" size=\"{2}\">{3}</tag>");
    for (const auto& [name, tag] : tags)
        out << "    " << (k_line % name % tag.type() % std::to_string(tag.size()) % value_text(tag)).str() << '\n';
    return out;
}

void write_meta_xml(const _generic_image_meta& meta, std::ostream& out)
{
    // Built whole in memory, then sent in one piece.
    std::ostringstream doc;
    doc << "<?xml version=\"1.0\"?>\n<meta>\n  <internal>\n";
    write_tags_xml(doc, meta);
    doc << "  </internal>\n";
    for (const auto& [format, block] : meta.external_blocks()) {
        doc << "  <external format=\"" << format << "\">\n";
        write_tags_xml(doc, block);
        doc << "  </external>\n";
    }
    doc << "</meta>\n";
    const std::string text = doc.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

_xml_element find_xml_element(const std::string& name, std::string_view text)
{
    const std::string opening = "<" + name;
    const std::string closing = "</" + name + ">";
    const std::size_t open = text.find(opening);
    const std::size_t close = text.find(closing);
    if (open == std::string_view::npos || close == std::string_view::npos)
        throw_no_node();
    const std::size_t attr_begin = open + opening.size();
    const std::size_t gt = text.find('>', attr_begin);
    // A closing before the opening's end (out of order, or an opening without '>')
    // would give a content of negative length.
    if (gt == std::string_view::npos || gt > close)
        throw_no_node();

    _xml_element element;
    read_attributes(text.substr(attr_begin, gt - attr_begin), element.attributes);
    element.content = std::string(text.substr(gt + 1, close - gt - 1));
    element.consumed = close + closing.size();
    return element;
}

void read_tags_xml(_meta_collection& tags, const _xml_element& element)
{
    std::string_view rest = element.content;
    try {
        for (;;) {
            const _xml_element found = find_xml_element("tag", rest);
            rest.remove_prefix(found.consumed);
            _meta_tag tag;
            tag.type() = attribute(found, "type");
            tag.size() = parse_size(attribute(found, "size"));
            tag.value() = xml_unescape(found.content);
            tags.set(attribute(found, "name"), tag);
        }
    } catch (const _nvterror&) {
        // The first missing or damaged tag ends the element; what was read stays.
    }
}

void read_meta_xml(_generic_image_meta& meta, std::istream& in)
{
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        text += line;
        text += '\n';
    }

    const _xml_element root = find_xml_element("meta", text);
    const _xml_element internal = find_xml_element("internal", root.content);
    read_tags_xml(meta, internal);

    std::string_view rest = std::string_view(root.content).substr(internal.consumed);
    try {
        for (;;) {
            const _xml_element external = find_xml_element("external", rest);
            rest.remove_prefix(external.consumed);
            _meta_collection block;
            read_tags_xml(block, external);
            meta.external_blocks()[attribute(external, "format")] = std::move(block);
        }
    } catch (const _nvterror&) {
        // The first missing or damaged block ends the reading; blocks read so far stay.
    }
}

} // namespace qel::image
