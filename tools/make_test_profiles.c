/* Writes the synthetic ICC test profiles of tests/data/icc/gen-*.icc with Little CMS 2.
 * Built and run by tools/make_test_profiles.sh; the output is committed, tests never run this.
 *
 * The printer model: ideal inks with a little dot gain over a paper that keeps 2% of the light
 * at full black; red, green and blue reflectances through a D50 RGB matrix give the colour. */
#include <lcms2.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const double k_rgb_to_xyz[3][3]
    = { { 0.4361, 0.3851, 0.1431 }, { 0.2225, 0.7169, 0.0606 }, { 0.0139, 0.0971, 0.7141 } };
static const double k_dmin = 0.02;

static double dot_gain(double ink)
{
    return ink * (1.2 - 0.2 * ink);
}
static double dot_gain_inverse(double e)
{
    return (1.2 - sqrt(1.44 - 0.8 * e)) / 0.4;
}
static double clip01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

/* Effective coverages (inks after dot gain, 0..1) to relative D50 XYZ. */
static void coverage_to_xyz(const double e[4], double xyz[3])
{
    const double k = 1 - e[3];
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = k_dmin + (1 - k_dmin) * (1 - e[i]) * k;
    for (int r = 0; r < 3; ++r)
        xyz[r] = k_rgb_to_xyz[r][0] * rgb[0] + k_rgb_to_xyz[r][1] * rgb[1] + k_rgb_to_xyz[r][2] * rgb[2];
}

/* Relative D50 XYZ to effective coverages, with 70% grey component replacement. */
static void xyz_to_coverage(const double xyz[3], double ink[4])
{
    double m[3][3];
    const double(*a)[3] = k_rgb_to_xyz;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
        - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    double t[3], top = 0;
    for (int r = 0; r < 3; ++r) {
        const double rgb = m[r][0] * xyz[0] + m[r][1] * xyz[1] + m[r][2] * xyz[2];
        t[r] = clip01((rgb - k_dmin) / (1 - k_dmin));
        if (t[r] > top)
            top = t[r];
    }
    const double ek = 0.7 * (1 - top);
    for (int i = 0; i < 3; ++i)
        ink[i] = clip01(1 - t[i] / (1 - ek));
    ink[3] = ek;
}

static void put_u16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v >> 8), p[1] = (unsigned char)v;
}
static void put_u32(unsigned char* p, unsigned v)
{
    put_u16(p, v >> 16), put_u16(p + 2, v & 0xffff);
}

/* Samplers: CLUT node inputs arrive 16-bit. */
static int cmyk_to_lab_v2(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    (void)cargo;
    double ink[4], xyz[3];
    for (int i = 0; i < 4; ++i)
        ink[i] = in[i] / 65535.0;
    coverage_to_xyz(ink, xyz);
    cmsCIEXYZ x = { xyz[0], xyz[1], xyz[2] };
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &x);
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}

static int cmyk_to_xyz_v4(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    (void)cargo;
    double ink[4], xyz[3];
    for (int i = 0; i < 4; ++i)
        ink[i] = in[i] / 65535.0;
    coverage_to_xyz(ink, xyz);
    cmsCIEXYZ x = { xyz[0], xyz[1], xyz[2] };
    cmsFloat2XYZEncoded(out, &x);
    return 1;
}

static const double k_scale = 1.8;

static int xyz_to_cmyk_v4(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    (void)cargo;
    /* The matrix ahead of the table scales the encoded XYZ by k_scale. */
    double xyz[3];
    for (int i = 0; i < 3; ++i)
        xyz[i] = in[i] / 65535.0 / k_scale * (65535.0 / 32768.0);
    double ink[4];
    xyz_to_coverage(xyz, ink);
    for (int i = 0; i < 4; ++i)
        out[i] = (cmsUInt16Number)floor(ink[i] * 65535 + 0.5);
    return 1;
}

static cmsToneCurve* table_curve(double (*f)(double))
{
    cmsUInt16Number v[256];
    for (int i = 0; i < 256; ++i)
        v[i] = (cmsUInt16Number)floor(f(i / 255.0) * 65535 + 0.5);
    return cmsBuildTabulatedToneCurve16(NULL, 256, v);
}

static void text_tags(cmsHPROFILE h, const char* description)
{
    cmsMLU* mlu = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUsetASCII(mlu, "en", "US", "No copyright, use freely");
    cmsWriteTag(h, cmsSigCopyrightTag, mlu);
    cmsMLUfree(mlu);
}

static int save(cmsHPROFILE h, const char* dir, const char* name)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const int ok = cmsMD5computeID(h) && cmsSaveProfileToFile(h, path);
    cmsCloseProfile(h);
    if (!ok)
        fprintf(stderr, "cannot write %s\n", path);
    return ok;
}

/* Version 2 printer, Lab connection space, paper white: A2B0 a Lut16 (256-entry input curves, 9-node
 * CLUT, 2-entry output curves), B2A0 a Lut8 (33-node CLUT, dot gain in the output tables), written here byte by byte
 * since the library stores pipelines as Lut16. */
static int cmyk_v2(const char* dir)
{
    cmsHPROFILE h = cmsCreateProfilePlaceholder(NULL);
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_RELATIVE_COLORIMETRIC);
    text_tags(h, "Synthetic CMYK v2 Lab");
    const cmsCIEXYZ paper = { 0.8410, 0.8720, 0.7290 };
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &paper);

    const cmsUInt16Number two[2] = { 0, 65535 };
    cmsToneCurve* in[4];
    cmsToneCurve* out[3];
    for (int i = 0; i < 4; ++i)
        in[i] = table_curve(dot_gain);
    for (int i = 0; i < 3; ++i)
        out[i] = cmsBuildTabulatedToneCurve16(NULL, 2, two);
    cmsPipeline* a2b = cmsPipelineAlloc(NULL, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(NULL, 9, 4, 3, NULL);
    cmsStageSampleCLut16bit(clut, cmyk_to_lab_v2, NULL, 0);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(NULL, 4, in));
    cmsPipelineInsertStage(a2b, cmsAT_END, clut);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, out));
    cmsWriteTag(h, cmsSigAToB0Tag, a2b);
    cmsPipelineFree(a2b);
    cmsFreeToneCurveTriple(out);
    for (int i = 0; i < 4; ++i)
        cmsFreeToneCurve(in[i]);

    /* Lut8: 'mft1', reserved, 3 in, 4 out, 33 nodes, pad, identity matrix, 3×256 input bytes,
     * 33³×4 CLUT bytes, 4×256 output bytes. Inputs are 8-bit version 2 Lab. */
    enum { grid = 33 };
    const size_t size = 48 + 3 * 256 + (size_t)grid * grid * grid * 4 + 4 * 256;
    unsigned char* b = calloc(size, 1);
    memcpy(b, "mft1", 4);
    b[8] = 3, b[9] = 4, b[10] = grid;
    for (int i = 0; i < 3; ++i)
        put_u32(b + 12 + 16 * i, 0x10000);
    unsigned char* p = b + 48;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            *p++ = (unsigned char)i;
    for (int l = 0; l < grid; ++l)
        for (int a = 0; a < grid; ++a)
            for (int bb = 0; bb < grid; ++bb) {
                const cmsCIELab lab
                    = { 100.0 * l / (grid - 1), 255.0 * a / (grid - 1) - 128, 255.0 * bb / (grid - 1) - 128 };
                cmsCIEXYZ x;
                cmsLab2XYZ(cmsD50_XYZ(), &x, &lab);
                const double xyz[3] = { x.X, x.Y, x.Z };
                double ink[4];
                xyz_to_coverage(xyz, ink);
                for (int i = 0; i < 4; ++i)
                    *p++ = (unsigned char)floor(ink[i] * 255 + 0.5);
            }
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            *p++ = (unsigned char)floor(dot_gain_inverse(i / 255.0) * 255 + 0.5);
    const int ok = cmsWriteRawTag(h, cmsSigBToA0Tag, b, (cmsUInt32Number)size);
    free(b);
    return ok && save(h, dir, "gen-cmyk_v2_lab.icc");
}

/* Version 4 printer, XYZ connection space, D50 white: A2B0 an 'mAB ' (A curves, 15-node CLUT, B
 * curves), B2A0 an 'mBA ' (B curves, a ×1.8 matrix, M curves, 33-node CLUT, A curves). The dot
 * gain sits in the device-side curves, so the tables are multilinear in the coverages. */
static int cmyk_v4(const char* dir)
{
    cmsHPROFILE h = cmsCreateProfilePlaceholder(NULL);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    text_tags(h, "Synthetic CMYK v4 XYZ");
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsToneCurve* linear = cmsBuildGamma(NULL, 1.0);
    cmsToneCurve* gain = table_curve(dot_gain);
    cmsToneCurve* gain_inverse = table_curve(dot_gain_inverse);
    cmsToneCurve* four[4] = { linear, linear, linear, linear };
    cmsToneCurve* gains[4] = { gain, gain, gain, gain };
    cmsToneCurve* inverses[4] = { gain_inverse, gain_inverse, gain_inverse, gain_inverse };
    cmsPipeline* a2b = cmsPipelineAlloc(NULL, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(NULL, 15, 4, 3, NULL);
    cmsStageSampleCLut16bit(clut, cmyk_to_xyz_v4, NULL, 0);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(NULL, 4, gains));
    cmsPipelineInsertStage(a2b, cmsAT_END, clut);
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, four));
    cmsWriteTag(h, cmsSigAToB0Tag, a2b);
    cmsPipelineFree(a2b);

    cmsPipeline* b2a = cmsPipelineAlloc(NULL, 3, 4);
    clut = cmsStageAllocCLut16bit(NULL, 33, 3, 4, NULL);
    cmsStageSampleCLut16bit(clut, xyz_to_cmyk_v4, NULL, 0);
    const cmsFloat64Number scale[9] = { k_scale, 0, 0, 0, k_scale, 0, 0, 0, k_scale };
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, four));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocMatrix(NULL, 3, 3, scale, NULL));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(NULL, 3, four));
    cmsPipelineInsertStage(b2a, cmsAT_END, clut);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(NULL, 4, inverses));
    cmsWriteTag(h, cmsSigBToA0Tag, b2a);
    cmsPipelineFree(b2a);
    cmsFreeToneCurve(linear);
    cmsFreeToneCurve(gain);
    cmsFreeToneCurve(gain_inverse);
    return save(h, dir, "gen-cmyk_v4_xyz.icc");
}

/* Version 2 abstract Lab identity (D50). */
static int lab_identity(const char* dir)
{
    cmsHPROFILE h = cmsCreateLab2Profile(NULL);
    text_tags(h, "Synthetic Lab identity");
    return save(h, dir, "gen-lab_identity.icc");
}

/* Version 2 grey display, D65 white, gamma 2.2. */
static int grey_d65(const char* dir)
{
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsToneCurve* gamma = cmsBuildGamma(NULL, 2.2);
    cmsHPROFILE h = cmsCreateGrayProfile(&d65, gamma);
    cmsFreeToneCurve(gamma);
    cmsSetProfileVersion(h, 2.1);
    text_tags(h, "Synthetic grey D65");
    return save(h, dir, "gen-grey_d65.icc");
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    return cmyk_v2(argv[1]) && cmyk_v4(argv[1]) && lab_identity(argv[1]) && grey_d65(argv[1]) ? 0 : 1;
}
