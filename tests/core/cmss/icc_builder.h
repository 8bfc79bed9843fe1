#pragma once
// Builds small ICC profiles and tag bodies byte by byte for the profile reader's tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace icc_test {

inline void put_u8(std::string& out, std::uint32_t v)
{
    out.push_back(char(v & 0xff));
}

inline void put_u16(std::string& out, std::uint32_t v)
{
    put_u8(out, v >> 8);
    put_u8(out, v);
}

inline void put_u32(std::string& out, std::uint32_t v)
{
    put_u16(out, v >> 16);
    put_u16(out, v);
}

inline void put_s15(std::string& out, double v)
{
    put_u32(out, std::uint32_t(std::int32_t(std::lround(v * 65536.0))));
}

/// Overwrites the big-endian uint32 at `at`.
inline void poke_u32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    std::string word;
    put_u32(word, v);
    bytes.replace(at, 4, word);
}

inline std::uint32_t peek_u32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | std::uint8_t(bytes[at + i]);
    return v;
}

inline void poke_u8(std::string& bytes, std::size_t at, std::uint32_t v)
{
    bytes[at] = char(v & 0xff);
}

/// Type signature and the four reserved bytes that start every tag body.
inline std::string tag_head(const std::string& type)
{
    return type + std::string(4, '\0');
}

inline std::string xyz_tag(const std::vector<std::vector<double>>& numbers)
{
    std::string out = tag_head("XYZ ");
    for (const auto& n : numbers)
        for (double v : n)
            put_s15(out, v);
    return out;
}

inline std::string xyz_tag(double x, double y, double z)
{
    return xyz_tag({ { x, y, z } });
}

inline std::string sf32_tag(const std::vector<double>& numbers)
{
    std::string out = tag_head("sf32");
    for (double v : numbers)
        put_s15(out, v);
    return out;
}

/// A "curv" with the given raw entries (0: identity, 1: u8Fixed8 gamma, more: table).
inline std::string curv_tag(const std::vector<std::uint16_t>& entries)
{
    std::string out = tag_head("curv");
    put_u32(out, std::uint32_t(entries.size()));
    for (std::uint16_t e : entries)
        put_u16(out, e);
    return out;
}

inline std::string para_tag(int type, const std::vector<double>& parameters)
{
    std::string out = tag_head("para");
    put_u16(out, std::uint32_t(type));
    put_u16(out, 0);
    for (double v : parameters)
        put_s15(out, v);
    return out;
}

/// An "mft2" tag: identity matrix, the given curve tables (shared by every channel) and CLUT.
inline std::string mft2_tag(int inputs, int outputs, int grid, const std::vector<std::uint16_t>& input_table,
    const std::vector<std::uint16_t>& clut, const std::vector<std::uint16_t>& output_table)
{
    std::string out = tag_head("mft2");
    put_u8(out, inputs);
    put_u8(out, outputs);
    put_u8(out, grid);
    put_u8(out, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            put_s15(out, r == c ? 1.0 : 0.0);
    put_u16(out, std::uint32_t(input_table.size()));
    put_u16(out, std::uint32_t(output_table.size()));
    for (int i = 0; i < inputs; ++i)
        for (std::uint16_t v : input_table)
            put_u16(out, v);
    for (std::uint16_t v : clut)
        put_u16(out, v);
    for (int o = 0; o < outputs; ++o)
        for (std::uint16_t v : output_table)
            put_u16(out, v);
    return out;
}

/// Pads to a multiple of four bytes.
inline void align4(std::string& out)
{
    while (out.size() % 4 != 0)
        out.push_back('\0');
}

/// A whole profile: header, tag table, then each tag's data at a 4-byte boundary.
struct profile_builder {
    std::string device_class = "mntr";
    std::string colour_space = "RGB ";
    std::string pcs = "XYZ ";
    std::uint8_t version = 0x04;
    std::uint32_t attributes = 0;
    std::vector<std::pair<std::string, std::string>> tags;

    profile_builder& add(const std::string& signature, const std::string& data)
    {
        tags.emplace_back(signature, data);
        return *this;
    }

    /// Offset of tag entry i in the tag table.
    static std::size_t entry(std::size_t i) { return 132 + 12 * i; }

    std::string build() const
    {
        std::string out(128, '\0');
        out[8] = char(version);
        out.replace(12, 4, device_class);
        out.replace(16, 4, colour_space);
        out.replace(20, 4, pcs);
        out.replace(36, 4, "acsp");
        poke_u32(out, 56, attributes);
        put_u32(out, std::uint32_t(tags.size()));
        const std::size_t table_at = out.size();
        out.append(12 * tags.size(), '\0');
        align4(out);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::size_t at = out.size();
            out += tags[i].second;
            std::string row = tags[i].first;
            put_u32(row, std::uint32_t(at));
            put_u32(row, std::uint32_t(tags[i].second.size()));
            out.replace(table_at + 12 * i, 12, row);
            align4(out);
        }
        poke_u32(out, 0, std::uint32_t(out.size()));
        return out;
    }
};

/// A minimal matrix/TRC display profile with a D65 white point.
inline profile_builder matrix_trc_profile()
{
    profile_builder p;
    p.add("wtpt", xyz_tag(0.9505, 1.0, 1.089));
    p.add("rXYZ", xyz_tag(0.4361, 0.2225, 0.0139));
    p.add("gXYZ", xyz_tag(0.3851, 0.7169, 0.0971));
    p.add("bXYZ", xyz_tag(0.1431, 0.0606, 0.7141));
    p.add("rTRC", curv_tag({ 0x0233 }));
    p.add("gTRC", curv_tag({ 0x0233 }));
    p.add("bTRC", curv_tag({ 0x0233 }));
    return p;
}

} // namespace icc_test
