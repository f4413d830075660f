/*
 * Tests BByteView over a ten-byte array. Reads come in little- and big-endian form. The forms that
 * take an output return false and leave it untouched when the read would pass the end, while the
 * one-argument forms return 0. Sub-views are bounded by their own end, and a null pointer gives an
 * empty view.
 */
#include "kx_bytes.h"

#include <gtest/gtest.h>

namespace {

const u8 kBytes[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF};

TEST(KxBytes, ReadsBothByteOrders)
{
    const BByteView view(kBytes, sizeof kBytes);
    EXPECT_EQ(view.U8(9), 0xFF);
    // Le16(0) reads bytes 01 02 as 0x0201. Le64(2) covers bytes 2 to 9, so the trailing 0xFF lands
    // in the top byte.
    EXPECT_EQ(view.Le16(0), 0x0201);
    EXPECT_EQ(view.Be16(0), 0x0102);
    EXPECT_EQ(view.Le32(1), 0x05040302u);
    EXPECT_EQ(view.Be32(1), 0x02030405u);
    EXPECT_EQ(view.Le64(2), 0xFF09080706050403ull);
    EXPECT_EQ(view.Be64(2), 0x03040506070809FFull);
    u16 v16 = 0;
    EXPECT_TRUE(view.Le16(8, v16));
    EXPECT_EQ(v16, 0xFF09);
}

TEST(KxBytes, ReadsPastTheEndFail)
{
    const BByteView view(kBytes, sizeof kBytes);
    struct Case {
        u64 offset;
        bool u16ok, u32ok, u64ok;
    };
    // A read of n bytes at offset k fits only when k + n ≤ 10. At offset 3, eight bytes would need
    // byte 10, so u64 fails. At offset 8, u16 fits and u32 does not. Offsets near 2^64 must fail
    // even though offset plus length wraps around.
    const Case cases[] = {
        {0, true, true, true},    {2, true, true, true},      {3, true, true, false},
        {6, true, true, false},   {7, true, false, false},    {8, true, false, false},
        {9, false, false, false}, {10, false, false, false},  {~0ull, false, false, false},
        {~0ull - 1, false, false, false},
    };
    for (const Case& c : cases) {
        u16 a = 0xAAAA;
        u32 b = 0xBBBBBBBB;
        u64 d = 0xDDDDDDDDDDDDDDDD;
        EXPECT_EQ(view.Le16(c.offset, a), c.u16ok) << c.offset;
        EXPECT_EQ(view.Be32(c.offset, b), c.u32ok) << c.offset;
        EXPECT_EQ(view.Le64(c.offset, d), c.u64ok) << c.offset;
        if (!c.u16ok) {
            EXPECT_EQ(a, 0xAAAA);  // untouched on failure
        }
        if (!c.u64ok) {
            EXPECT_EQ(d, 0xDDDDDDDDDDDDDDDDull);
            EXPECT_EQ(view.Be64(c.offset), 0u);
        }
    }
    u8 byte = 0;
    // A single byte at offset 10 is already past the end.
    EXPECT_FALSE(view.U8(10, byte));
    EXPECT_EQ(view.U8(10), 0);
}

TEST(KxBytes, SubViewsStayInside)
{
    const BByteView view(kBytes, sizeof kBytes);
    // Sub(4, 4) covers bytes 05 to 08.
    const BByteView sub = view.Sub(4, 4);
    EXPECT_EQ(sub.Size(), 4u);
    EXPECT_EQ(sub.Le32(0), 0x08070605u);
    EXPECT_FALSE(sub.Has(1, 4));  // the sub-view's own end, not the parent's
    EXPECT_EQ(sub.Le16(3), 0);
    // Sub(8, 3) would run one byte past the end and gives an empty view rather than a shortened
    // one.
    EXPECT_TRUE(view.Sub(8, 3).Empty());
    EXPECT_TRUE(view.Sub(~0ull, 2).Empty());
    EXPECT_EQ(view.From(9).Size(), 1u);
    EXPECT_TRUE(view.From(10).Empty());
    EXPECT_TRUE(view.From(11).Empty());
    // A zero-length At at the very end gives the end pointer, while At(9, 2) overruns and gives
    // null.
    EXPECT_EQ(view.At(10, 0), kBytes + 10);
    EXPECT_EQ(view.At(9, 2), nullptr);
    EXPECT_TRUE(view.Has(2, ~0ull) == false);

    u8 copy[3] = {};
    EXPECT_TRUE(view.Copy(7, copy, 3));
    EXPECT_EQ(copy[2], 0xFF);
    EXPECT_FALSE(view.Copy(8, copy, 3));

    // A null pointer with size 100 gives size 0, so every read from it returns 0.
    const BByteView none(nullptr, 100);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.Le32(0), 0u);
    EXPECT_TRUE(BByteView().Empty());
}

}  // namespace
