#!/usr/bin/env python3
# Writes the program's factory presets (src/app/data/Presets.xml): built-in style presets of the
# type "Global Preset", the white-balance pair of the warming and cooling ones computed from warmth
# and tint as the adjustment rows do, and the "data" checksum the store writes (CRC-32 of the
# version and the values in key order). The preview icons are then made with the test program
# preset_previews (see src/app/data/README.md).
#
#   python3 tools/make_factory_presets.py src/app/data/Presets.xml
import math, zlib, struct, sys
def f32(x): return struct.unpack('f',struct.pack('f',x))[0]
def ef(w,t):
    cc=f32(math.cos(f32(f32(math.pi)*50/180))) ; ss=f32(math.sin(f32(f32(math.pi)*50/180)))
    return (-(w*cc)-t*ss)*0.004, (t*cc-w*ss)*0.004
version="6.0.5407"
styles=[
 ("Natural",   dict(contrast=5, saturation=8, highlights=-10, shadows=10)),
 ("Vivid",     dict(contrast=12, saturation=40, shadows=5)),
 ("Soft",      dict(contrast=-15, highlights=-25, shadows=20, saturation=-10)),
 ("High Contrast", dict(contrast=30, highlights=-15, shadows=15, saturation=10)),
 ("Black and White", dict(saturation=-100, contrast=12, shadows=10)),
 ("Black and White Soft", dict(saturation=-100, contrast=-10, shadows=25, highlights=-20)),
 ("Warm",      dict(warmth=30, tint=0)),
 ("Cool",      dict(warmth=-40, tint=0)),
 ("Golden Hour", dict(warmth=45, tint=10, saturation=15, shadows=10)),
 ("Faded",     dict(contrast=-20, saturation=-35, warmth=10, tint=0, shadows=15)),
]
def fmt(v): return str(v) if isinstance(v,int) else '%.6g'%v
out=['<?xml version="1.0" encoding="UTF-8"?>','<operations>']
for name,p in styles:
    params=dict(p)
    if 'warmth' in params:
        e,f=ef(params['warmth'],params.get('tint',0)); params['wb.e']=float(e); params['wb.f']=float(f)
    items=sorted((k,fmt(v)) for k,v in params.items())
    crc=zlib.crc32((version+''.join(v for _,v in items)).encode('latin-1'))
    out.append('    <operation description="%s" kind="const" name="Global Preset" version="%s" data="%x">'%(name,version,crc))
    out+=['        <param name="%s" value="%s"/>'%(k,v) for k,v in items]
    out.append('    </operation>')
out.append('</operations>')
open(sys.argv[1],'w').write('\n'.join(out)+'\n')
