/*
 * Writes OpenCL C source text as strings and files it in the kernel-source map; nothing is
 * compiled or run here. generate_kernels walks the conversion map and gives each pair two
 * programs, a shared prelude joined to a kernel that strings together the statement texts of the
 * pair's chain. One flag, local, picks the lookup function, the kernel name and the functor
 * statements, and has to be the same for both halves of a program. The conversion map must exist
 * before kernels are generated.
 */
#include "color/cl_kernels.h"

#include "color/calibrators.h"
#include "color/conv_map.h"
#include "runtime/calibration.h"
#include "runtime/nvterror.h"

#include <cmath>
#include <cstdio>

namespace qel::color {

namespace {

// Hue directions per radian of the radius table, computed as the table computes it, and
// written with enough digits that the device reads back the same float.
std::string locus_scale_literal()
{
    const float pi = std::acos(-1.f);
    const float scale = 720.f / (2.f * pi);
    char text[32];
    // Nine decimals after the leading digit make ten significant digits, one more than a float
    // needs to survive the round trip. The trailing f keeps the literal single precision on the
    // device.
    std::snprintf(text, sizeof text, "%.9ef", static_cast<double>(scale));
    return text;
}

// The parts of both preludes up to the locus lookup. The curve and the lookup follow the
// host code step for step (locus_functors.cpp, locus.cpp), so both paths agree: no
// contraction into fused multiply-adds, the same branch order, the stable root of the
// inverse quadratic, a non-finite hue looks up radius 0, and the index stays inside the
// table.
std::string common_prelude()
{
    std::string text = "#pragma OPENCL FP_CONTRACT OFF\n"
                       "\n"
                       "float _B2b( float B0, float B )\n"
                       "{\n"
                       "\treturn fmax( log( B / B0 ), -20.0f );\n"
                       "}\n"
                       "\n"
                       // e^b alone overflows for B0 < 1 while B0 × e^b is still finite.
                       "float _b2B( float B0, float b )\n"
                       "{\n"
                       "\tfloat B = B0 * native_exp( b );\n"
                       "\tif( isinf( B ) && B0 < 1.0f )\n"
                       "\t\tB = exp( b + log( B0 ) );\n"
                       "\treturn fmin( B, FLT_MAX );\n"
                       "}\n"
                       "\n"
                       "#define LOCUS_AVERAGE 0.772878f\n"
                       "#define LOCUS_SIZE 720\n"
                       "#define RAD2UNITY_CONNECTION 0.1f\n"
                       "#define RAD2UNITY_TANGENT (1.0f/LOCUS_AVERAGE)\n"
                       "#define LOCUS_SCALE ";
    text += locus_scale_literal();
    // Worked example for R = 0.5, with T about 1.2939: n = 2.2067, h = 0.8525, o = 0.0221. At the
    // knee r = 0.1 both branches give 0.1294, so the curve has no jump. Forward, r = 0.3 gives
    // 0.4764; inversed, p = 0.4544 and 2p / (h + 2.1765) returns 0.3. The linear test comes first
    // in both directions, so they switch formula at the same R.
    text += "\n"
            "\n"
            // Degenerate curve: the locus radius within 0.1% of the mean radius.
            "int _rad2unity_linear( float R )\n"
            "{\n"
            "\treturn fabs( R * RAD2UNITY_TANGENT - 1.0f ) <= 0.001f;\n"
            "}\n"
            "\n"
            // The quadratic n x^2 + h x + o through the knee with slope T that reaches 1 at R.
            "float3 _rad2unity_quadratic( float R )\n"
            "{\n"
            "\tconst float K = RAD2UNITY_CONNECTION;\n"
            "\tconst float T = RAD2UNITY_TANGENT;\n"
            "\tfloat n = ( K * T - 1.0f - ( K - R ) * T ) / ( K * K - R * R - 2.0f * K * ( K - R ) );\n"
            "\tfloat h = T - 2.0f * K * n;\n"
            "\tfloat o = 1.0f - n * R * R - h * R;\n"
            "\treturn (float3)( n, h, o );\n"
            "}\n"
            "\n"
            "float _rad2unity_forward( float R, float r )\n"
            "{\n"
            "\tif( _rad2unity_linear( R ) )\n"
            "\t\treturn r < R ? r / R : 1.0f;\n"
            "\tif( r <= RAD2UNITY_CONNECTION )\n"
            "\t\treturn r * RAD2UNITY_TANGENT;\n"
            "\tif( r < R )\n"
            "\t{\n"
            "\t\tfloat3 q = _rad2unity_quadratic( R );\n"
            "\t\treturn q.x * r * r + q.y * r + q.z;\n"
            "\t}\n"
            "\treturn 1.0f;\n"
            "}\n"
            "\n"
            "float _rad2unity_inversed( float R, float c )\n"
            "{\n"
            "\tif( _rad2unity_linear( R ) )\n"
            "\t\treturn c < 1.0f ? c * R : R;\n"
            "\tif( c <= RAD2UNITY_CONNECTION * RAD2UNITY_TANGENT )\n"
            "\t\treturn c / RAD2UNITY_TANGENT;\n"
            "\tif( c >= 1.0f )\n"
            "\t\treturn R;\n"
            "\tfloat3 q = _rad2unity_quadratic( R );\n"
            "\tfloat p = c - q.z;\n"
            "\treturn 2.0f * p / ( q.y + sqrt( q.y * q.y + 4.0f * q.x * p ) );\n"
            "}\n"
            "\n"
            "__kernel void B2b( float B0, __global float *L )\n"
            "{\n"
            "\tsize_t i = get_global_id( 0 );\n"
            "\tL[ i ] = _B2b( B0, L[ i ] );\n"
            "}\n"
            "\n"
            "__kernel void b2B( float B0, __global float *L )\n"
            "{\n"
            "\tsize_t i = get_global_id( 0 );\n"
            "\tL[ i ] = _b2B( B0, L[ i ] );\n"
            "}\n"
            "\n";
    return text;
}

// The locus radius of a hue, interpolated between the two nearest of the 720 directions.
std::string locus_lookup(const char* name, const char* space)
{
    std::string text = "float ";
    text += name;
    text += "( ";
    text += space;
    // Subtracting whole turns brings negative hues into range. A tiny negative hue can round to a
    // full turn, x = 720, which is reset to 0 before it becomes an index. Direction 719
    // interpolates towards direction 0: x = 719.25 gives 0.25 × locus[0] + 0.75 × locus[719].
    text += " const float *locus, float hue )\n"
            "{\n"
            "\tif( !isfinite( hue ) )\n"
            "\t\treturn 0.0f;\n"
            "\tconst float two_pi = 6.2831855f;\n"
            "\tfloat a = floor( hue / two_pi );\n"
            "\tfloat x = ( hue - a * two_pi ) * LOCUS_SCALE;\n"
            "\tif( (float)LOCUS_SIZE - x < 0.001f )\n"
            "\t\tx = 0.0f;\n"
            "\tif( !( x >= 0.0f ) || x >= (float)LOCUS_SIZE )\n"
            "\t\tx = 0.0f;\n"
            "\tint i = (int)x;\n"
            "\tint j = i + 1 == LOCUS_SIZE ? 0 : i + 1;\n"
            "\treturn ( x - (float)i ) * locus[ j ] + ( (float)( i + 1 ) - x ) * locus[ i ];\n"
            "}\n"
            "\n";
    return text;
}

std::string make_prelude(bool local)
{
    return common_prelude()
        + (local ? locus_lookup("_locus_polar", "__local") : locus_lookup("_locus_polar_nolocal", "__global"));
}

bool has_locus_functor(const _chain& chain)
{
    for (const _ccs2ccs_itf* functor : chain.functors) {
        // One functor with the locus interface is enough to make the table copy worthwhile; other
        // chains skip the copy and its barrier.
        if (dynamic_cast<const _ccs2ccs_locus_itf*>(functor) != nullptr)
            return true;
    }
    return false;
}

std::string build_kernel(int from, int to, const _chain& chain, bool local)
{
    const int cin = ccs_components(from);
    const int cout = ccs_components(to);
    std::string text = "__kernel void " + kernel_name(from, to, local) + " (";
    text += "\t__global float *cs0,\t__global float *cs1,\t__global float *cs2,\tint count,\tint blocksize,"
            "\tfloat B0,\t__global float *";
    // The local kernel declares its own array called locus, so the argument needs another name.
    // Functor statements can then say locus in both variants.
    text += local ? "glocus" : "locus";
    text += "){";
    if (!chain.functors.empty()) {
        // Each row takes its own slice: with count 2500 and blocksize 1000, row 2 starts at 2000
        // and keeps 500 items, while row 3 gets -500 and returns. With a local size of 1 in
        // dimension 1, a whole work-group shares one row, so its items all return together and
        // none is left waiting at the barrier below.
        text += "\tsize_t unit = get_global_id( 1 );\tsize_t units = get_global_size( 2 );"
                "\tint offset = unit * blocksize;\tcs0 += offset;\tcs1 += offset;\tcs2 += offset;"
                "\tcount = min( blocksize, count - offset );\tif(count <= 0 )\t\treturn;"
                "\tsize_t lid = get_local_id(0);\tsize_t lsize = get_local_size(0);";
        if (local && has_locus_functor(chain)) {
            // The work-items share the copying: with 64 of them, item 5 copies entries 5, 69, 133
            // and so on. The barrier keeps any item from reading entries that another has not
            // written yet.
            text += "\t__local float locus[ 720 ];\tfor( size_t i = lid; i < 720; i += lsize )"
                    "\t{ locus[ i ] = glocus[ i ]; }\tbarrier( CLK_LOCAL_MEM_FENCE );";
        }
        text += "for( int i = lid; i < count; i += lsize ){\tfloat c0 = cs0[ i ];\tfloat c1 = cs1[ i ];\tfloat c2;";
        // A two-component source leaves c2 unset, so a functor must write it before another reads
        // it. Plane cs2 is not accessed at all when both systems have two components.
        if (cin == 3)
            text += "\tc2 = cs2[ i ];";
        // The braces give each functor its own scope, so temporaries of the same name do not
        // clash. Values pass from one functor to the next through c0, c1 and c2, which makes the
        // chain order significant.
        for (const _ccs2ccs_itf* functor : chain.functors)
            text += "\t{" + functor->cl_code(local) + "}";
        text += "\tcs0[ i ] = c0;\tcs1[ i ] = c1;";
        if (cout == 3)
            text += "\tcs2[ i ] = c2;";
        text += "}";
    }
    text += "}";
    return text;
}

} // namespace

std::string kernel_name(int from, int to, bool local)
{
    std::string name = "convert_" + std::to_string(from) + "_" + std::to_string(to);
    if (!local)
        name += "_nolocal";
    return name;
}

const std::string& kernel_prelude(bool local)
{
    // Both preludes are built on the first call, whichever is asked for. Initialisation of these
    // statics is thread-safe, and the returned references stay valid until the program shuts down.
    static const std::string local_prelude = make_prelude(true);
    static const std::string nolocal_prelude = make_prelude(false);
    return local ? local_prelude : nolocal_prelude;
}

std::string kernel_text(int from, int to, bool local)
{
    // Builds the text afresh and does not read the kernel-source map, so it works before
    // generate_kernels has run.
    return build_kernel(from, to, find_chain(from, to), local);
}

void generate_kernels()
{
    const _conversion_map* map = conversion_map();
    if (map == nullptr)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'g_conv_map'", "");
    for (const auto& [pair, chain] : *map) {
        const auto [from, to] = pair;
        // This is a reference to the map's entry, so the assignments below fill it in place and
        // converters that hold the same entry see the new texts. No other thread may read the
        // entry meanwhile.
        _kernel_sources& sources = kernel_sources(from, to);
        sources.local = kernel_prelude(true) + build_kernel(from, to, chain, true);
        sources.nolocal = kernel_prelude(false) + build_kernel(from, to, chain, false);
        // An identity kernel does no work, so there is nothing to measure for it.
        if (from != to)
            calibration::add_calibrator(new _color2color_calibrator(from, to));
    }
}

} // namespace qel::color
