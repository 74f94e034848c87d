// A scanned page's display bitmap into the core's RGB pixels.
#include "app/core/imaging/page_pixels.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(PagePixels, TakesRedGreenBlueFromEachDisplayPixel)
{
    const twain::DisplayBitmap bitmap{3,
                                      2,
                                      {0xFF102030, 0x00405060, 0xAA708090, //
                                       0x00FF0000, 0x0000FF00, 0x000000FF}};
    const app::RgbImage page = app::pagePixels(bitmap);
    EXPECT_EQ(page.width, 3);
    EXPECT_EQ(page.height, 2);
    EXPECT_EQ(page.rgb, (std::vector<unsigned char>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                                    0x90, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}));
}

TEST(PagePixels, AnEmptyOrShortBitmapIsAnError)
{
    for (const twain::DisplayBitmap& bitmap :
         {twain::DisplayBitmap{}, twain::DisplayBitmap{0, 5, {}},
          twain::DisplayBitmap{4, 4, std::vector<std::uint32_t>(15)}})
        EXPECT_THROW(app::pagePixels(bitmap), std::runtime_error)
            << bitmap.width << "x" << bitmap.height;
}
