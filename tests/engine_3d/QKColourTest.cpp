/*
 * Checks packed 32-bit colour words, their unpacked signed 16-bit records, the conversion to and
 * from HSV, and gamma correction. A word holds alpha in the top byte, then red, green and blue,
 * while a record stores the channels from blue to alpha, so its initialisers begin with blue.
 * Arithmetic on records may pass 255, and packing brings each channel back into a byte. The gamma
 * setting belongs to no object and outlives the call, so its test ends by setting the neutral
 * curve again.
 */
#include "engine/QK3D/QKColour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct WordCase {
    const char *what;
    uint32_t got, expected;
};

TEST(QKColour, WordArithmetic)
{
    // Products are divided by 256 and truncated: half of 0xff is 255 * 128 / 256 = 127 (0x7f), and
    // white by white gives 254 (0xfe). Scaling leaves alpha alone, and 256 is the factor that
    // changes nothing.
    const WordCase cases[] = {
        {"make", QKColourMake(0x12, 0x34, 0x56, 0x78), 0x78123456u},
        {"scale by half", QKColourScale(0x80ff8040u, 128), 0x807f4020u},
        {"scale by 0", QKColourScale(0x80ff8040u, 0), 0x80000000u},
        {"scale by 256", QKColourScale(0x80ff8040u, 256), 0x80ff8040u},
        {"add saturates every channel", QKColourAdd(0xc0c0c0c0u, 0x80808080u), 0xffffffffu},
        {"add", QKColourAdd(0x01020304u, 0x10203040u), 0x11223344u},
        {"white by white", QKColourModulate(0xffffffffu, 0xffffffffu), 0xfefefefeu},
        {"white by half", QKColourModulate(0xffffffffu, 0x80808080u), 0x7f7f7f7fu},
        {"channels", QKColourRed(0x11223344u) << 24 | QKColourGreen(0x11223344u) << 16 |
                         QKColourBlue(0x11223344u) << 8 | QKColourAlpha(0x11223344u),
         0x22334411u},
    };
    for (const WordCase &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(QKColour, RecordsWorkUnclampedAndPackClamped)
{
    ColourRecord r;
    QKColourUnpack(0x80402010u, &r);
    EXPECT_EQ(r.alpha, 0x80);
    EXPECT_EQ(r.red, 0x40);
    EXPECT_EQ(r.green, 0x20);
    EXPECT_EQ(r.blue, 0x10);
    // Memory order blue, green, red, alpha.
    EXPECT_EQ(static_cast<void *>(&r), static_cast<void *>(&r.blue));
    EXPECT_EQ(&r.alpha - &r.blue, 3);

    // Scaling skips alpha and does not clamp: red becomes 64 * 10 = 640 and green 320, which both
    // pack to 0xff, while blue 160 still fits and packs to 0xa0.
    QKColourScaleF(&r, 10.0f);
    EXPECT_EQ(r.red, 640);
    EXPECT_EQ(r.alpha, 0x80);
    EXPECT_EQ(QKColourPack(&r), 0x80ffffa0u);

    // 40000 does not fit a signed 16-bit channel and stops at 32767, whereas 300 stays as it is
    // until packing cuts it to 0xff.
    QKColourClamp16(&r, 300, 40000, 7, 255);
    EXPECT_EQ(r.red, 300);
    EXPECT_EQ(r.green, 32767);
    EXPECT_EQ(QKColourPack(&r), 0xffffff07u);

    QKColourUnpack(0x00000003u, &r);
    QKColourScaleF(&r, 0.5f);  // 1.5 rounds to the nearest even
    EXPECT_EQ(r.blue, 2);
}

struct HsvCase {
    int16_t r, g, b;
    float h, s, v;
};

TEST(QKColour, ToHSV)
{
    const HsvCase cases[] = {
        {255, 0, 0, 0.0f, 1.0f, 1.0f},
        {255, 255, 0, 1.0f / 6.0f, 1.0f, 1.0f},
        {128, 128, 128, 0.0f, 0.0f, 128.0f / 255.0f},
        {0, 0, 0, 0.0f, 0.0f, 0.0f},
        {0, 255, 0, 1.0f / 3.0f, 1.0f, 1.0f},
        {0, 255, 255, 0.5f, 1.0f, 1.0f},
        {0, 0, 255, 2.0f / 3.0f, 1.0f, 1.0f},
        {255, 0, 255, 5.0f / 6.0f, 1.0f, 1.0f},
        {255, 0, 128, 1.0f - 0.5f * 128.0f / 255.0f / 3.0f, 1.0f, 1.0f},
        {100, 50, 50, 0.0f, 0.5f, 100.0f / 255.0f},  // g and b tie: min falls to g
    };
    for (const HsvCase &c : cases) {
        ColourRecord rec = {c.b, c.g, c.r, 255};
        float h, s, v;
        QKColourToHSV(&rec, &h, &s, &v);
        EXPECT_NEAR(h, c.h, 1e-5f) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(s, c.s, 1e-5f) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(v, c.v, 1e-5f) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(QKColour, FromHSVAndRoundTrip)
{
    ColourRecord rec;
    QKColourFromHSV(&rec, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ(rec.red, 0);
    EXPECT_EQ(rec.green, 255);
    EXPECT_EQ(rec.blue, 255);
    EXPECT_EQ(rec.alpha, 255);

    // 0.5 * 255 is 127.5, which is truncated to 127.
    QKColourFromHSV(&rec, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(rec.red, 127);
    EXPECT_EQ(rec.blue, 127);

    // A hue of 1 is red, like 0.
    QKColourFromHSV(&rec, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(rec.red, 255);
    EXPECT_EQ(rec.green, 0);
    EXPECT_EQ(rec.blue, 0);

    // Saturated colours of every sextant come back within one step of truncation.
    const int16_t colours[][3] = {{255, 0, 0},   {255, 128, 0}, {128, 255, 0}, {0, 255, 128},
                                  {0, 128, 255}, {128, 0, 255}, {255, 0, 128}, {200, 100, 50}};
    for (const auto &c : colours) {
        // The alpha of 17 shows that HSV carries no alpha: the way back writes 255 whatever went
        // in.
        ColourRecord in = {c[2], c[1], c[0], 17};
        float h, s, v;
        QKColourToHSV(&in, &h, &s, &v);
        QKColourFromHSV(&rec, h, s, v);
        EXPECT_NEAR(rec.red, in.red, 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_NEAR(rec.green, in.green, 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_NEAR(rec.blue, in.blue, 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_EQ(rec.alpha, 255);
    }
}

TEST(QKColour, GammaTable)
{
    QKColourSetGamma(1.5f, 1.0f);
    // 64 / 255 to the power 1.5, times 255, is about 32.06, so 0x40 becomes 0x20; alpha passes
    // through.
    EXPECT_EQ(QKColourApplyGamma(0x80404040u), 0x80202020u);
    EXPECT_EQ(QKColourApplyGamma(0x12805aff), 0x125a35ffu);
    EXPECT_EQ(QKColourApplyGamma(0xff000000u), 0xff000000u);
    EXPECT_EQ(QKColourApplyGamma(0x00ffffffu), 0x00ffffffu);
    for (uint32_t i = 0; i < 256; i++) {
        // The small addend keeps a result that lands just below a whole number from truncating to
        // one less.
        uint32_t expected = uint32_t(255.0 * std::pow(i / 255.0, 1.5) + 1e-4);
        uint32_t got = QKColourBlue(QKColourApplyGamma(i));
        EXPECT_NEAR(double(got), double(expected), 1.0) << i;
    }
    QKColourSetGamma(1.0f, 1.0f);
    for (uint32_t i = 0; i < 256; i++) EXPECT_EQ(QKColourApplyGamma(i), i);
}

}  // namespace
