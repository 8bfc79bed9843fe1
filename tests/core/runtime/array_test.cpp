/*
 * Exercises a resizable array through its size, capacity, storage address and element values. The
 * resize calls take a count and, optionally, a source pointer with a step between the elements
 * read. Within a test the calls build on each other, since a later resize or assignment depends on
 * the storage and elements left by the earlier ones.
 */
#include "runtime/array.h"

#include <gtest/gtest.h>

namespace {

using qel::_array;

TEST(Array, ResizeFromSourceWithStep)
{
    const float values[] = { 1, 2, 3, 4, 5, 6 };
    _array<float> block;
    block.resize(3, values, 1);
    EXPECT_EQ(block.size(), 3u);
    EXPECT_EQ(block.capacity(), 3u);
    EXPECT_EQ(block[2], 3.0f);

    _array<float> strided;
    strided.resize(3, values, 2);
    EXPECT_EQ(strided[0], 1.0f);
    EXPECT_EQ(strided[1], 3.0f);
    EXPECT_EQ(strided[2], 5.0f);

    _array<float> repeated;
    // Step 0 reads the same source element for all four entries; any larger step would run past
    // the end of values.
    repeated.resize(4, values + 5, 0);
    for (float v : repeated)
        EXPECT_EQ(v, 6.0f);
}

TEST(Array, GrowingKeepsOldElementsAndShrinkingKeepsStorage)
{
    const float values[] = { 1, 2, 3, 4, 5 };
    _array<float> a;
    a.resize(2, values, 1);
    // Growing copies the old elements and takes the new ones from the source, which starts at its beginning.
    a.resize(5, values + 2, 1);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[1], 2.0f);
    // New element i reads source position i - 2, so a[2] is values[2] and a[4] is values[4].
    EXPECT_EQ(a[2], 3.0f);
    EXPECT_EQ(a[4], 5.0f);

    a.resize(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.capacity(), 5u);
    // Growing again within the capacity takes the new elements from a given source as well.
    const float nine = 9;
    // Index 3 held 4 before the shrink, so reading 9 there shows that stale elements are
    // overwritten.
    a.resize(4, &nine, 0);
    EXPECT_EQ(a.capacity(), 5u);
    EXPECT_EQ(a[1], 2.0f);
    EXPECT_EQ(a[3], 9.0f);

    // Unlike shrinking to 2, a count of zero gives up the storage.
    a.resize(0);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(Array, NewStorageWithoutSourceIsZero)
{
    _array<float> a;
    a.resize(4);
    for (float v : a)
        EXPECT_EQ(v, 0.0f);
}

TEST(Array, CopyAndAssignmentAreDeep)
{
    const float values[] = { 1, 2, 3 };
    _array<_array<float>> rows;
    _array<float> prototype;
    prototype.resize(3, values, 1);
    rows.resize(2, &prototype, 0);
    // Both rows were copied from one prototype, so this write would show in rows[0] if they shared
    // storage.
    rows[1][0] = 7;
    EXPECT_EQ(rows[0][0], 1.0f);

    _array<_array<float>> copy(rows);
    copy[0][2] = -1;
    EXPECT_EQ(rows[0][2], 3.0f);

    _array<float> same_size;
    same_size.resize(3);
    float* storage = same_size.data();
    same_size = rows[1];
    EXPECT_EQ(same_size.data(), storage) << "equal sizes assign in place";
    EXPECT_EQ(same_size[0], 7.0f);

    _array<float> other_size;
    other_size.resize(1);
    other_size = rows[0];
    EXPECT_EQ(other_size.size(), 3u);
    EXPECT_EQ(other_size.capacity(), 3u);
}

TEST(Array, FailedAllocationEmptiesTheArray)
{
    _array<float> a;
    a.resize(2);
    // 2^62 floats of 4 bytes make 2^64 bytes, which wraps to 0 in a 64-bit size.
    EXPECT_THROW(a.resize(std::uint64_t(1) << 62), std::bad_alloc);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.data(), nullptr);
}

TEST(Array, VectorArithmetic)
{
    const float v[] = { 3, 4 };
    const float w[] = { 1, 1, 1 };
    _array<float> a, b;
    a.resize(2, v, 1);
    b.resize(3, w, 1);
    EXPECT_EQ(a.norm(), 5.0f);
    // The left operand sets the length: 3 - 1 and 4 - 1, with the third element of b ignored.
    const _array<float> d = a - b;
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], 2.0f);
    EXPECT_EQ(d[1], 3.0f);
    const _array<float> s = a * 0.5f;
    EXPECT_EQ(s[1], 2.0f);
    // Here the left operand is longer, and a has no element to match b[2].
    EXPECT_THROW(b - a, qel::_nvterror_logic);
}

} // namespace
