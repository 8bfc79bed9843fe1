#!/usr/bin/env python3
"""Writes the hostile TIFF and BMP fixtures of tests/data/bad/, each breaking one thing its
name says: TIFF containers built byte by byte for the container's own reader, and copies of
the good fixtures of tests/data/tiff/ and tests/data/bmp/ with one field broken for the
TIFF and BMP drivers.

Run from the repository root: python3 tools/make_bad_tiffs.py
"""
import os
import struct

TIFF = "tests/data/tiff/"
BMP = "tests/data/bmp/"
BAD = "tests/data/bad/"


def read(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def write(name, data):
    with open(BAD + name, "wb") as f:
        f.write(bytes(data))


# ---- TIFF containers made from scratch (little-endian) --------------------------------
def entry(tag, typ, count, value):
    """A little-endian 12-byte entry; value is the 4-byte field (an int or bytes)."""
    field = value if isinstance(value, bytes) else struct.pack("<I", value)
    return struct.pack("<HHI", tag, typ, count) + field.ljust(4, b"\0")


def ifd(entries, next_offset=0):
    return struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", next_offset)


def header(first):
    return b"II*\0" + struct.pack("<I", first)


def simple_ifd(next_offset=0):
    # ImageWidth 4, ImageLength 3 as SHORT.
    return ifd([entry(256, 3, 1, 4), entry(257, 3, 1, 3)], next_offset)


FILES = {}

FILES["truncated_header.tif"] = b"II*\0\x08\0"
FILES["bad_byte_order.tif"] = b"IM*\0" + struct.pack("<I", 8) + simple_ifd()
FILES["bad_signature.tif"] = b"II+\0" + struct.pack("<I", 8) + simple_ifd()
FILES["ifd0_offset_zero.tif"] = header(0) + simple_ifd()
FILES["ifd0_offset_inside_header.tif"] = header(4) + simple_ifd()
FILES["ifd0_offset_past_end.tif"] = header(5000) + simple_ifd()
# IFD0 at 8 is 2 + 24 + 4 = 30 bytes long; its next offset points back at itself.
FILES["ifd_loop_self.tif"] = header(8) + simple_ifd(8)
# IFD0 at 8 -> IFD1 at 38 -> IFD0 again.
FILES["ifd_loop_two.tif"] = header(8) + simple_ifd(38) + simple_ifd(8)
FILES["ifd_next_offset_past_end.tif"] = header(8) + simple_ifd(99999)
FILES["ifd_next_offset_missing.tif"] = header(8) + simple_ifd()[:-4]
FILES["ifd_no_entries.tif"] = header(8) + struct.pack("<HI", 0, 0)
# Says 100 entries, holds 2.
FILES["ifd_entry_count_past_end.tif"] = header(8) + struct.pack("<H", 100) + simple_ifd()[2:]
# LONG values, count 0x40000001: 4 × count wraps to 4 in 32 bits, which would read the
# value field as if it held the whole tag.
FILES["tag_huge_count.tif"] = header(8) + ifd([entry(256, 4, 0x40000001, 4), entry(257, 3, 1, 3)])
# 20 ASCII bytes said to lie at offset 10000 of a 50-byte file.
FILES["tag_offset_past_end.tif"] = header(8) + ifd([entry(256, 3, 1, 4), entry(270, 2, 20, 10000)])
# Values that start inside the file and end past it.
FILES["tag_values_past_end.tif"] = header(8) + ifd([entry(256, 3, 1, 4), entry(270, 2, 100, 30)]) + b"abcd"
# 100 UNDEFINED entries all pointing at the same 1000-byte block: 100 kB of values from
# a 2.2 kB file.
blob_offset = 8 + 2 + 12 * 100 + 4
FILES["tag_values_shared_many_times.tif"] = (
    header(8) + ifd([entry(40000 + i, 7, 1000, blob_offset) for i in range(100)]) + b"\x55" * 1000
)

os.makedirs(BAD, exist_ok=True)
for name, data in FILES.items():
    write(name, data)


# ---- helpers over IFD0 of a real file ---------------------------------------------------

def entries(data):
    """(position, tag, type, count) of every IFD0 entry; the value field is at position + 8."""
    e = '<' if data[:2] == b'II' else '>'
    ifd = struct.unpack_from(e + 'I', data, 4)[0]
    n = struct.unpack_from(e + 'H', data, ifd)[0]
    for i in range(n):
        at = ifd + 2 + 12 * i
        yield (at,) + struct.unpack_from(e + 'HHI', data, at)


def values(data, tag):
    """The values of a SHORT or LONG tag of IFD0."""
    e = '<' if data[:2] == b'II' else '>'
    for at, t, typ, cnt in entries(data):
        if t == tag:
            size = 2 if typ == 3 else 4
            where = at + 8 if size * cnt <= 4 else struct.unpack_from(e + 'I', data, at + 8)[0]
            return [struct.unpack_from(e + ('H' if size == 2 else 'I'), data, where + size * i)[0] for i in range(cnt)]
    raise KeyError(tag)


def set_tag(data, tag, value, index=0):
    """Overwrites value `index` of a SHORT or LONG tag of IFD0."""
    e = '<' if data[:2] == b'II' else '>'
    for at, t, typ, cnt in entries(data):
        if t == tag:
            size = 2 if typ == 3 else 4
            where = at + 8 if size * cnt <= 4 else struct.unpack_from(e + 'I', data, at + 8)[0]
            struct.pack_into(e + ('H' if size == 2 else 'I'), data, where + size * index, value)
            return data
    raise KeyError(tag)


def lzw_codes(codes, width=9):
    """Packs codes most significant bit first."""
    bits = ''.join(format(c, '0%db' % width) for c in codes)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def with_strip0(data, strip):
    d = bytearray(data)
    at = values(d, 273)[0]
    d[at:at + len(strip)] = strip
    return d


# ---- TIFF driver inputs: a good fixture with one field broken -----------------------

lzw = read(TIFF + 'rgb8_lzw.tif')
write('tiff_lzw_code_past_table.tif', with_strip0(lzw, lzw_codes([256, 65, 66, 300, 257])))
write('tiff_lzw_new_code_after_clear.tif', with_strip0(lzw, lzw_codes([256, 258, 257])))
write('tiff_lzw_strip_runs_off_end.tif', set_tag(read(TIFF + 'rgb8_lzw.tif'), 273, len(lzw) - 1, 1))
bomb = set_tag(set_tag(read(TIFF + 'rgb8_lzw.tif'), 256, 20000), 257, 20000)
write('tiff_lzw_bomb_dimensions.tif', set_tag(bomb, 278, 65535))
write('tiff_lzw_claims_5000x5000.tif', set_tag(set_tag(set_tag(read(TIFF + 'rgb8_lzw.tif'), 256, 5000), 257, 5000), 278, 65535))
write('tiff_huge_dimensions.tif', set_tag(set_tag(read(TIFF + 'rgb8_lzw.tif'), 256, 60000), 257, 60000))

none = read(TIFF + 'rgb8_none.tif')
write('tiff_strip_offset_past_end.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 273, len(none) + 100, 2))
write('tiff_strips_missing_rows.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 278, 1))
write('tiff_rows_per_strip_zero.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 278, 0))
write('tiff_width_zero.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 256, 0))
write('tiff_strip_byte_count_short.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 279, 5, 0))
write('tiff_compression_jpeg.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 259, 7))
write('tiff_planar_separate.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 284, 2))
write('tiff_photometric_palette.tif', set_tag(read(TIFF + 'rgb8_none.tif'), 262, 3))
write('tiff_bits_12.tif', set_tag(set_tag(set_tag(read(TIFF + 'rgb8_none.tif'), 258, 12, 0), 258, 12, 1), 258, 12, 2))

deflate = read(TIFF + 'rgb8_deflate_pred2.tif')
write('tiff_deflate_corrupt.tif', with_strip0(deflate, b'\x78\x9c\xff\xff\xff\xff\xff\xff'))
write('tiff_deflate_predictor3.tif', set_tag(read(TIFF + 'rgb8_deflate_pred2.tif'), 317, 3))
write('tiff_deflate_code8.tif', read(TIFF + 'rgb8_deflate_code8.tif'))

# ---- BMP ----------------------------------------------------------------------------

good = read(BMP + 'im_rgb24.bmp')


def bmp(offset, fmt, value):
    d = bytearray(good)
    struct.pack_into('<' + fmt, d, offset, value)
    return d


write('bmp_appended_byte.bmp', good + b'\0')
write('bmp_shorter_than_declared.bmp', good[:-1])
write('bmp_file_size_zero.bmp', bmp(2, 'I', 0))
write('bmp_data_offset_inside_header.bmp', bmp(10, 'I', 20))
write('bmp_data_offset_past_end.bmp', bmp(10, 'I', len(good) - 10))
write('bmp_two_planes.bmp', bmp(26, 'H', 2))
write('bmp_rle_compressed.bmp', bmp(30, 'I', 1))
write('bmp_sizeimage_too_small.bmp', bmp(34, 'I', 100))
write('bmp_colours_used.bmp', bmp(46, 'I', 16))
write('bmp_top_down_height.bmp', bmp(22, 'i', -5))
write('bmp_width_zero.bmp', bmp(18, 'i', 0))
write('bmp_huge_width.bmp', bmp(34, 'I', 0)[:18] + struct.pack('<i', 0x7FFFFFFF) + bmp(34, 'I', 0)[22:])
