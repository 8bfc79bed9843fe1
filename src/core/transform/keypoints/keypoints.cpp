/*
 * Runs a wavelet decomposition and its exact reversal on a private copy of plane b, printing a
 * line for each step. The forward phase halves width and height in turn and pushes the size before
 * each halving on a stack. The inverse phase pops that stack, so steps are undone last first, and
 * checks that each popped size fits the current one. The image is written once, after the last
 * inverse step, so a check that throws earlier leaves it as it was.
 */
#include "transform/keypoints/keypoints.h"

#include "hdri/keypoints.h"
#include "image/internal_image.h"
#include "runtime/config_node.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace qel::transformation {

namespace {

// The region one step transformed: kind 0 rows (horizontal), 1 columns (vertical).
struct _wavelet_tile {
    int kind = 0;
    int width = 0;
    int height = 0;
};

void check(bool condition, const char* text)
{
    if (!condition)
        throw_assertion(QEL_FILE, __LINE__, text, "");
}

void print_step(const char* kind, int width, int height)
{
    std::cout << kind << '\t' << width << 'x' << height << '\n';
}

class _plane_steps {
public:
    // The plane is borrowed and must outlive this object. longest has to cover both image sides,
    // because one scratch buffer serves row and column steps alike.
    _plane_steps(float* plane, int stride, int longest)
        : plane_(plane)
        , stride_(stride)
    {
        work_.resize(static_cast<std::size_t>(longest) + 20);
    }

    void rows(int w, int h, bool inverse)
    {
        for (int y = 0; y < h; ++y)
            step(plane_ + static_cast<std::ptrdiff_t>(y) * stride_, 1, w, inverse);
    }

    void columns(int w, int h, bool inverse)
    {
        // A column starts at x in the top row and advances by the full plane stride, even when the
        // region is narrower than the image.
        for (int x = 0; x < w; ++x)
            step(plane_ + x, stride_, h, inverse);
    }

private:
    void step(float* line, int stride, int n, bool inverse)
    {
        if (inverse)
            utils::wavelet_inverse(line, stride, n, work_);
        else
            utils::wavelet_forward(line, stride, n, work_);
    }

    float* plane_;
    int stride_;
    std::vector<float> work_;
};

} // namespace

void keypoints(image::_internal_image& image, _task_controller&, int amount)
{
    const int image_width = image.get_width();
    const int image_height = image.get_height();
    check(amount >= 1, "Assertion 'amount >= 1'");
    check(image_width > utils::G_WAVELET_MIN_ARRAY_LENGTH,
        "Assertion 'image_width > qel::utils::G_WAVELET_MIN_ARRAY_LENGTH'");
    check(image_height > utils::G_WAVELET_MIN_ARRAY_LENGTH,
        "Assertion 'image_height > qel::utils::G_WAVELET_MIN_ARRAY_LENGTH'");
    // Capping amount at 2^29 keeps the doubling at 2^30 or less, so it cannot overflow an int.
    // Amount 50 gives 100; amounts 1 to 5 give 11.
    const int minsize = std::max(11, 2 * std::min(amount, 1 << 29));
    check(minsize <= std::min(image_width, image_height),
        "Assertion 'minsize <= qel::utils::minimum( image_width, image_height )'");

    const _channel<float>& b = image.chnb();
    check(b.data() != nullptr, "Assertion 'cab.is_loaded()'");
    std::vector<float> plane(b.data(), b.data() + b.size());
    _plane_steps steps(plane.data(), image_width, std::max(image_width, image_height));
    std::vector<_wavelet_tile> stack;

    // w and h are the current region, anchored at the top left corner. The lambdas below change
    // them through their captures, and the inverse loop starts from the values they end with.
    int w = image_width;
    int h = image_height;
    const auto horizontal = [&] {
        steps.rows(w, h, false);
        stack.push_back({ 0, w, h });
        print_step("horz", w, h);
        // Rounds up so that an odd side keeps its extra sample: 75 becomes 38.
        w = (w + 1) / 2;
    };
    const auto vertical = [&] {
        steps.columns(w, h, false);
        stack.push_back({ 1, w, h });
        print_step("vert", w, h);
        h = (h + 1) / 2;
    };
    // With minsize 100, a 300x200 plane goes to 150x200, 150x100 and 75x100, where the loop ends.
    // A side already at or below minsize is left alone while the other one shrinks.
    while (minsize < std::max(w, h)) {
        if (minsize < w)
            horizontal();
        if (minsize < h)
            vertical();
    }
    // One more halving of each side runs unconditionally, so even a plane that skipped the loop
    // gets both kinds of step.
    horizontal();
    vertical();
    std::cout << '\n';

    while (!stack.empty()) {
        const _wavelet_tile next_tile = stack.back();
        stack.pop_back();
        const int width = next_tile.width;
        const int height = next_tile.height;
        if (next_tile.kind == 0) {
            // Two widths halve to the same w, so both are accepted: w = 38 can come from 76 or 75.
            // The popped tile tells which one it was.
            check(width == 2 * w || width == 2 * w - 1, "Assertion '( width == 2 * w ) || ( width == 2 * w - 1 )'");
            check(height == h, "Assertion 'height == next_tile.height'");
            print_step("horz", width, height);
            check(width <= image_width, "Assertion 'width <= image_width'");
            steps.rows(width, h, true);
            w = width;
        } else if (next_tile.kind == 1) {
            check(width == w, "Assertion 'width == next_tile.width'");
            check(height == 2 * h || height == 2 * h - 1, "Assertion '( height == 2 * h ) || ( height == 2 * h - 1 )'");
            print_step("vert", width, height);
            check(height <= image_height, "Assertion 'height <= image_height'");
            steps.columns(w, height, true);
            h = height;
        } else {
            check(false, "Assertion '0'");
        }
    }
    std::cout.flush();
    std::copy(plane.begin(), plane.end(), image.chnb().data());
}

_config_node _keypoints::describe() const
{
    const intl::_text_domain domain(intl::k_domain_transform);
    return _config_node("keypoints", domain.translate("keypoints pseudo-transformation"));
}

void _keypoints::apply(image::_internal_image& image, const _config_params&, _task_controller& controller) const
{
    keypoints(image, controller, 50);
}

} // namespace qel::transformation
