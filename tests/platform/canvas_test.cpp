// Drawing into bitmaps: raster operations, stretching, text, images.

#include <gtest/gtest.h>

#include "platform/canvas.h"

using namespace platform;

// With the surface F0 0F AA and the source FF FF 0F, SRCINVERT XORs each channel to 0F F0 A5 and
// SRCAND ANDs each to F0 0F 0A.
TEST(Canvas, RasterOperationsCombineColourBits) {
    Bitmap target(2, 1, ArgbFromColor(RGB(0xF0, 0x0F, 0xAA)));
    Bitmap source(1, 1, ArgbFromColor(RGB(0xFF, 0xFF, 0x0F)));
    Canvas dc(target);
    dc.BitBlt(0, 0, 1, 1, source, 0, 0, SRCINVERT);
    dc.BitBlt(1, 0, 1, 1, source, 0, 0, SRCAND);
    EXPECT_EQ(target.PixelColor(0, 0), RGB(0x0F, 0xF0, 0xA5));
    EXPECT_EQ(target.PixelColor(1, 0), RGB(0xF0, 0x0F, 0x0A));
    // XOR twice restores the surface: the basis of masked drawing.
    dc.BitBlt(0, 0, 1, 1, source, 0, 0, SRCINVERT);
    EXPECT_EQ(target.PixelColor(0, 0), RGB(0xF0, 0x0F, 0xAA));
}

TEST(Canvas, StretchIsNearestNeighbourAndClipsToTheCanvas) {
    Bitmap source(2, 1);
    source.SetPixel(0, 0, ArgbFromColor(RGB(255, 0, 0)));
    source.SetPixel(1, 0, ArgbFromColor(RGB(0, 0, 255)));
    Bitmap target(6, 2, ArgbFromColor(RGB(0, 0, 0)));
    // The expected row bears out a one-pixel origin shift and a clip of x 1 to 4: stretching 2
    // source pixels to 8 makes each 4 wide, so red lands on target x 1 to 4, the blue half falls
    // past the clip, and x 0 and 5 stay black.
    Canvas dc(target, POINT{1, 0}, RECT{1, 0, 5, 2});
    dc.StretchBlt(0, 0, 8, 2, source, 0, 0, 2, 1, SRCCOPY);
    std::vector<COLORREF> row;
    for (int x = 0; x < 6; ++x)
        row.push_back(target.PixelColor(x, 1));
    std::vector<COLORREF> expected = {RGB(0, 0, 0),   RGB(255, 0, 0), RGB(255, 0, 0),
                                      RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 0)};
    EXPECT_EQ(row, expected);
}

TEST(Canvas, TextIsDrawnInExactlyItsColourAndCentred) {
    Bitmap target(100, 30, ArgbFromColor(RGB(255, 255, 255)));
    Canvas dc(target);
    dc.SetTextColor(RGB(200, 10, 10));
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(L"HI", RECT{0, 0, 100, 30}, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Every pixel must be exactly white or the text colour, so no blended edge shades are allowed;
    // the ink's horizontal midpoint must lie within 3 pixels of the centre, 50.
    int minX = 100, maxX = -1, count = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            COLORREF c = target.PixelColor(x, y);
            ASSERT_TRUE(c == RGB(255, 255, 255) || c == RGB(200, 10, 10));
            if (c != RGB(255, 255, 255)) {
                ++count;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        }
    EXPECT_GT(count, 10);
    EXPECT_NEAR((minX + maxX) / 2.0, 50, 3);

    Bitmap opaque(60, 30, ArgbFromColor(RGB(255, 255, 255)));
    Canvas band(opaque);
    band.SetBkColor(RGB(0, 0, 0));
    // Here the background mode is left as it is, and the test expects the text cell filled with
    // the background colour, so the pixel at the text origin is black even if no glyph ink falls
    // there.
    band.TextOut(2, 2, L"x");
    EXPECT_EQ(opaque.PixelColor(2, 2), RGB(0, 0, 0)); // the opaque background band
}

TEST(Bitmap, PngKeepsStraightAlphaAndOpaqueImagesStayOpaque) {
    Bitmap image(3, 1);
    image.hasAlpha = true;
    image.SetPixel(0, 0, 0xFF102030u);
    // Half-transparent full red must come back unchanged, not scaled by its alpha; the fully
    // transparent pixel is compared by its alpha only.
    image.SetPixel(1, 0, 0x80FF0000u);
    image.SetPixel(2, 0, 0x00000000u);
    std::string png = image.EncodePng();
    auto back = Bitmap::FromPng(png.data(), png.size());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->hasAlpha);
    EXPECT_EQ(back->Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(back->Pixel(1, 0), 0x80FF0000u);
    EXPECT_EQ(back->Pixel(2, 0) >> 24, 0u);

    // This image never sets hasAlpha, and it must decode without alpha and with its colour intact.
    Bitmap flat(2, 2, 0xFF00FF00u);
    std::string flatPng = flat.EncodePng();
    auto flatBack = Bitmap::FromPng(flatPng.data(), flatPng.size());
    EXPECT_FALSE(flatBack->hasAlpha);
    EXPECT_EQ(flatBack->Pixel(1, 1), 0xFF00FF00u);

    EXPECT_EQ(Bitmap::FromPng("not a png", 9), nullptr);
    // Twenty bytes hold the 8-byte signature but only part of the first chunk, so decoding must
    // fail rather than build an image.
    EXPECT_EQ(Bitmap::FromPng(png.data(), 20), nullptr); // cut short
}
