#pragma once
// Helpers of the local tone engine tests (local contrast, shadow/highlight, wand): synthetic
// brightness planes, an allocator that counts the bytes it has handed out, and plane comparisons.

#include "image/internal_image.h"
#include "runtime/allocator.h"
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tone_test {

/// A working image whose plane b is b(x, y) = base + a gentle ramp + a vertical step in the middle + a
/// fixed pseudo-random texture of amplitude `texture`; planes e and f hold a mild colour.
inline std::unique_ptr<qel::image::_internal_image> make_scene(
    int width, int height, float base = 0.f, float step = 1.5f, float texture = 0.2f)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, -30.f);
    std::uint32_t seed = 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.f - 0.5f;
            const float ramp = 0.5f * static_cast<float>(y) / static_cast<float>(height);
            const float edge = x >= width / 2 ? step : 0.f;
            const int i = y * width + x;
            image->chnb().data()[i] = base + ramp + edge + texture * noise;
            image->chne().data()[i] = 0.05f + 0.1f * static_cast<float>(x) / static_cast<float>(width);
            image->chnf().data()[i] = -0.04f;
        }
    }
    return image;
}

/// A copy of a plane.
inline qel::_channel<float> copy_plane(const qel::_channel<float>& p)
{
    qel::_channel<float> c(p.width(), p.height());
    std::memcpy(c.data(), p.data(), static_cast<std::size_t>(p.size()) * sizeof(float));
    return c;
}

inline bool same_bits(const qel::_channel<float>& a, const qel::_channel<float>& b)
{
    return a.size() == b.size()
        && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(float)) == 0;
}

inline float max_abs_difference(const qel::_channel<float>& a, const qel::_channel<float>& b)
{
    float worst = 0.f;
    for (int i = 0; i < a.size(); ++i)
        worst = std::fmax(worst, std::fabs(a.data()[i] - b.data()[i]));
    return worst;
}

inline bool all_finite(const qel::_channel<float>& p)
{
    for (int i = 0; i < p.size(); ++i)
        if (!std::isfinite(p.data()[i]))
            return false;
    return true;
}

/// Forwards to the allocator it replaces and keeps the balance of bytes handed out and taken back while
/// it is installed.
class counting_allocator final : public qel::utils::_allocator {
public:
    counting_allocator()
        : next_((qel::utils::get_allocator(), qel::utils::exchange_allocator_for_testing(this)))
    {
    }
    ~counting_allocator() override { qel::utils::exchange_allocator_for_testing(next_); }
    counting_allocator(const counting_allocator&) = delete;
    counting_allocator& operator=(const counting_allocator&) = delete;

    void* alloc(int bytes) override
    {
        void* block = next_->alloc(bytes);
        if (block != nullptr && bytes > 0)
            outstanding += bytes;
        return block;
    }
    void free(void* block, int bytes) override
    {
        if (block != nullptr && bytes > 0)
            outstanding -= bytes;
        next_->free(block, bytes);
    }
    /// Bytes allocated and not yet freed since installation.
    std::atomic<std::int64_t> outstanding { 0 };

private:
    qel::utils::_allocator* next_;
};

} // namespace tone_test
