/*
 * Tests for KXBitmap. Bits added in chunks of any size read as one continuous string, least
 * significant bit first in each byte. Positions past the end succeed and leave the caller's value
 * alone. The memory and device kinds each refuse the other kind's operations, and the static
 * GetBit and SetBit accept only bit indexes 0 to 7.
 */
#include "kx_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(KxBitmap, BitsCountAcrossChunks)
{
    const u8 whole[2] = {0x00, 0x20};  // bit 13 = bit 5 of the second byte
    const u8 first[1] = {0x00};
    const u8 second[1] = {0x20};
    KXBitmap one(BITMAP_MEMORY);
    ASSERT_TRUE(one.Add(whole, 2));
    KXBitmap two(BITMAP_MEMORY);
    ASSERT_TRUE(two.Add(first, 1));
    ASSERT_TRUE(two.Add(second, 1));
    // One map is built from a single two-byte chunk and the other from two one-byte chunks; both
    // must give identical bits.
    for (KXBitmap* map : {&one, &two}) {
        for (u32 bit = 0; bit < 16; ++bit) {
            // The value starts as the opposite of the expected bit, so a GetPos that left it
            // unchanged would fail.
            bool value = !(bit == 13);
            ASSERT_TRUE(map->GetPos(bit, value));
            EXPECT_EQ(value, bit == 13) << bit;
        }
    }
}

TEST(KxBitmap, ManyUnevenChunksMatchAFlatCopy)
{
    std::mt19937 random(7);
    std::vector<u8> flat;
    KXBitmap map(BITMAP_MEMORY);
    for (int piece = 0; piece < 300; ++piece) {
        // Each piece holds 0 to 39 bytes, so some Add calls pass zero bytes.
        std::vector<u8> bytes(random() % 40);  // includes empty pieces
        for (u8& b : bytes)
            b = u8(random());
        ASSERT_TRUE(map.Add(bytes.data(), u32(bytes.size())));
        flat.insert(flat.end(), bytes.begin(), bytes.end());
    }
    for (u32 bit = 0; bit < flat.size() * 8; ++bit) {
        bool value = false;
        ASSERT_TRUE(map.GetPos(bit, value));
        // The expected bit comes from the flat copy. For example, bit 11 is (flat[1] >> 3) & 1.
        ASSERT_EQ(value, bool((flat[bit / 8] >> (bit % 8)) & 1)) << bit;
    }
    // Write every bit inverted and read back.
    for (u32 bit = 0; bit < flat.size() * 8; bit += 3) {
        const bool was = (flat[bit / 8] >> (bit % 8)) & 1;
        ASSERT_TRUE(map.SetPos(bit, !was));
        bool now = was;
        ASSERT_TRUE(map.GetBufferPos(bit, now));
        ASSERT_EQ(now, !was);
    }
}

TEST(KxBitmap, BitsPastTheEndLeaveTheValue)
{
    // On an empty bitmap, reading position 0 succeeds and leaves value true, and setting it also
    // succeeds.
    KXBitmap empty(BITMAP_MEMORY);
    bool value = true;
    EXPECT_TRUE(empty.GetPos(0, value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(empty.SetPos(0, true));

    const u8 byte[1] = {0xFF};
    KXBitmap map(BITMAP_MEMORY);
    ASSERT_TRUE(map.Add(byte, 1));
    value = false;
    // One byte gives bits 0 to 7. Positions 8 and 0xFFFFFFFF lie past the end, yet GetPos still
    // returns true and leaves value false.
    EXPECT_TRUE(map.GetPos(8, value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(map.GetPos(0xFFFFFFFFu, value));
    EXPECT_FALSE(value);
    // Writing past the end succeeds without disturbing bit 7.
    EXPECT_TRUE(map.SetPos(8, false));
    EXPECT_TRUE(map.GetPos(7, value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(map.GetBufferPosEx(0, value));
}

TEST(KxBitmap, KindsRefuseTheOtherKindsOperations)
{
    const u8 byte[1] = {0x01};
    // The device kind refuses byte chunks, but accepts a device Add here even with a null device.
    // It refuses GetPos and SetPos.
    KXBitmap device(BITMAP_DEVICE);
    EXPECT_FALSE(device.Add(byte, 1));
    EXPECT_TRUE(device.Add(static_cast<IBDevice*>(nullptr), 4096, 512));
    bool value = false;
    EXPECT_FALSE(device.GetPos(0, value));
    EXPECT_FALSE(device.SetPos(0, true));

    KXBitmap memory(BITMAP_MEMORY);
    // The memory kind refuses a device Add and a null byte pointer.
    EXPECT_FALSE(memory.Add(static_cast<IBDevice*>(nullptr), 0, 512));
    EXPECT_FALSE(memory.Add(nullptr, 4));
    EXPECT_TRUE(memory.Add(byte, 1));
    EXPECT_TRUE(memory.GetPos(0, value));
    EXPECT_TRUE(value);
}

TEST(KxBitmap, GetBitAndSetBitRange)
{
    EXPECT_TRUE(KXBitmap::GetBit(0x80, 7));
    // GetBit returns false for indexes 8 and -1.
    EXPECT_FALSE(KXBitmap::GetBit(0xFF, 8));
    EXPECT_FALSE(KXBitmap::GetBit(0xFF, -1));
    u8 byte = 0x00;
    EXPECT_TRUE(KXBitmap::SetBit(byte, 0, true));
    EXPECT_TRUE(KXBitmap::SetBit(byte, 7, true));
    EXPECT_EQ(byte, 0x81);
    // Out-of-range SetBit returns false and leaves the byte at 0x81.
    EXPECT_FALSE(KXBitmap::SetBit(byte, 8, true));
    EXPECT_FALSE(KXBitmap::SetBit(byte, -1, false));
    EXPECT_EQ(byte, 0x81);
    EXPECT_TRUE(KXBitmap::SetBit(byte, 7, false));
    EXPECT_EQ(byte, 0x01);
}

}  // namespace
