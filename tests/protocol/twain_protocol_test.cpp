// The protocol helpers: item sizes, TW_FIX32 values, return codes, TW_BOOL.
#include "twain/Twain.h"

#include <gtest/gtest.h>

TEST(TwainProtocol, ItemSizes)
{
    const std::pair<TW_UINT16, std::size_t> cases[] = {
        {TWTY_INT8, 1},     {TWTY_UINT8, 1},      {TWTY_INT16, 2},     {TWTY_UINT16, 2},
        {TWTY_BOOL, 2},     {TWTY_INT32, 4},      {TWTY_UINT32, 4},    {TWTY_FIX32, 4},
        {TWTY_FRAME, 16},   {TWTY_STR32, 34},     {TWTY_STR64, 66},    {TWTY_STR128, 130},
        {TWTY_STR255, 256}, {TWTY_STR1024, 1026}, {TWTY_UNI512, 1024}, {15, 0},
        {0xFFFF, 0},
    };
    for (const auto& [type, size] : cases)
        EXPECT_EQ(TwainItemSize(type), size) << "type " << type;
}

TEST(TwainProtocol, Fix32IsSignedWholePlusUnsignedFraction)
{
    struct Case
    {
        TW_INT16 whole;
        TW_UINT16 frac;
        double value;
    };
    const Case cases[] = {
        {300, 0, 300.0},
        {1, 0x8000, 1.5},
        {-2, 0x4000, -1.75},
        {0, 1, 1.0 / 65536},
        {-32768, 0xFFFF, -32768.0 + 65535.0 / 65536},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Fix32ToDouble(TW_FIX32{c.whole, c.frac}), c.value) << c.whole;
}

TEST(TwainProtocol, ResultsAreJudgedByTheirLow16Bits)
{
    EXPECT_EQ(TwainReturnCode(0xABCD0000u | TWRC_XFERDONE), TWRC_XFERDONE);
    EXPECT_EQ(TwainReturnCode(0x00010000u), TWRC_SUCCESS);
    EXPECT_EQ(TwainReturnCode(0xFFFFFFFFu), 0xFFFF);
    EXPECT_EQ(TW_TRUE, 0xFFFF);
    EXPECT_EQ(TW_FALSE, 0);
}
