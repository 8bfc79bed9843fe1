#!/usr/bin/env python3
"""Writes the hostile TIFF and BMP inputs of the TIFF and BMP driver tests into
tests/data/bad/, each derived from a good fixture with one thing broken (the file name
says what). Run from the repository root."""
import struct

TIFF = 'tests/data/tiff/'
BMP = 'tests/data/bmp/'
BAD = 'tests/data/bad/'


def read(path):
    return bytearray(open(path, 'rb').read())


def write(name, data):
    open(BAD + name, 'wb').write(bytes(data))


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


# ---- TIFF ---------------------------------------------------------------------------

lzw = read(TIFF + 'rgb8_lzw.tif')
write('tiff_lzw_code_past_table.tif', with_strip0(lzw, lzw_codes([256, 65, 66, 300, 257])))
write('tiff_lzw_new_code_after_clear.tif', with_strip0(lzw, lzw_codes([256, 258, 257])))
write('tiff_lzw_strip_runs_off_end.tif', set_tag(read(TIFF + 'rgb8_lzw.tif'), 273, len(lzw) - 1, 1))
bomb = set_tag(set_tag(read(TIFF + 'rgb8_lzw.tif'), 256, 20000), 257, 20000)
write('tiff_lzw_bomb_dimensions.tif', set_tag(bomb, 278, 65535))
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
