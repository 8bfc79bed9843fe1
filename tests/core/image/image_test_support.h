#pragma once
// Helpers of the image-model tests: an allocator that watches (and can refuse) pixel
// memory, a one-channel colour space, and the process-wide "qoz" descriptor for a test's
// lifetime.

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "runtime/allocator.h"
#include "runtime/meta/meta_adapter.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace image_test {

/// Pixel memory from malloc that records the largest request and can refuse the n-th
/// allocation from now on. Installed for its lifetime.
class _watching_allocator : public qel::utils::_allocator {
public:
    _watching_allocator()
        : previous_(qel::utils::exchange_allocator_for_testing(this))
    {
    }
    ~_watching_allocator() override { qel::utils::exchange_allocator_for_testing(previous_); }

    void* alloc(int bytes) override
    {
        if (bytes < 0)
            return nullptr;
        int largest = largest_.load();
        while (bytes > largest && !largest_.compare_exchange_weak(largest, bytes)) { }
        if (fail_in_.load() > 0 && fail_in_.fetch_sub(1) == 1)
            return nullptr;
        live_.fetch_add(1);
        return std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    }

    void free(void* block, int bytes) override
    {
        if (!block || bytes <= 0)
            return;
        live_.fetch_sub(1);
        std::free(block);
    }

    /// The allocation `n` calls from now (1 = the next) returns null.
    void fail_call(int n) { fail_in_.store(n); }
    /// The largest byte count requested so far.
    int largest() const { return largest_.load(); }
    void reset_largest() { largest_.store(0); }
    /// Blocks handed out and not yet returned (blocks of 0 bytes are never returned).
    int live() const { return live_.load(); }

private:
    qel::utils::_allocator* previous_;
    std::atomic<int> largest_ { 0 };
    std::atomic<int> fail_in_ { 0 };
    std::atomic<int> live_ { 0 };
};

/// A colour space of one channel (type GRAY), as a grey ICC profile gives.
class _gray_space : public qel::color::_colorspace {
public:
    _gray_space()
        : _colorspace(STATE_EXTERNAL)
    {
    }
    const char* get_name() const override { return "test gray"; }
    int get_type() const override { return qel::color::cs_type_GRAY; }
    qel::image::_meta_collection get_meta() const override
    {
        qel::image::_meta_collection meta;
        meta.set("Type", qel::image::make_string_tag(L"test gray"));
        return meta;
    }
    qel::color::_color get_white() const override { return qel::color::_color(qel::color::ccs_DEF, 1.f, 0.f, 0.f); }
};

/// The process-wide "qoz" descriptor exists while this object lives.
class _qoz_scope {
public:
    _qoz_scope() { qel::image::create_qoz_colorspace(); }
    ~_qoz_scope() { qel::image::free_qoz_colorspace(); }
    _qoz_scope(const _qoz_scope&) = delete;
    _qoz_scope& operator=(const _qoz_scope&) = delete;
};

} // namespace image_test
