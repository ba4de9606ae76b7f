// The menus drawn headless on the GL device at 800 x 600 over a grey field:
// the engine with the language, the demo fonts in slots 0 and 1, "GlobTex"
// and the front-end class started, the menu clock at 10 s. Each frame is
// read back and dumped as a TGA into the test home.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKFile.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "tests/support/PixelDump.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/FontWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// The widget pool on a world of the test's own, without the class running.
struct MenuGLWidgetWorld {
    void Start()
    {
        saved = gQKCurrentWorld;
        gQKCurrentWorld = &world;
        QKWidgetsCreate(nullptr, 0);
    }
    void Stop()
    {
        QKWidgetsDestroyAll(nullptr);
        gQKCurrentWorld = saved;
    }
    QKWorld world = {};
    QKWorld *saved = nullptr;
};

class MenuGL : public StartedEngine {
protected:
    static constexpr uint32_t kW = 800, kH = 600;
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL, kW, kH);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        LanguageLoad();
        QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
        QKFontLoadIndex("Fonts", index);
        QKFileClose(index);
        ASSERT_GE(gQKFontLibrary, 0);
        for (int32_t slot : {0, 1}) QKFontBindTexture(slot, FONT_SHEET_TEXTURE);
        gGlobTexLibrary = QKTexFileOpen("GlobTex");
        ASSERT_GE(gGlobTexLibrary, 0);
        MenuPagesReset();
        FrontEndClassInit();
        TextureInfo font = {}, sheet = {}, icons = {};
        for (int frame = 0; frame < 100 && !(font.resident && sheet.resident && icons.resident); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
            QKTexFileGetInfo(gQKFontLibrary, FONT_SHEET_TEXTURE, &font);
            QKTexFileGetInfo(gGlobTexLibrary, 18, &sheet);
            QKTexFileGetInfo(gGlobTexLibrary, 32, &icons);
        }
        ASSERT_EQ(font.resident, 1u);
        ASSERT_EQ(sheet.resident, 1u);
        ASSERT_EQ(icons.resident, 1u);
        ASSERT_TRUE(FontBuildDemoSheet(&demo));
        gSystemWorld.clock.time = 10000;
        // Items draw once the page's curtain is open.
        gFrontEndCurtainState = 3;
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            FrontEndClassShutdown();
            QKTexFileClose(gGlobTexLibrary);
            gGlobTexLibrary = -1;
            QKFontShutdown();
            LanguageFree();
            MenuPagesReset();
            MenuSetLayoutForLanguage(0);
            gMasterclassMedals[0] = gMasterclassMedals[1] = gMasterclassMedals[2] = 0;
            gSystemWorld.clock.time = 0;
            gFrontEndCurtainState = 0;
        }
        StartedEngine::TearDown();
    }

    // One frame: the grey field on a list (15 unless given), then draw();
    // read back and dumped.
    void Draw(const char *name, const std::function<void()> &draw, uint32_t fieldList = 15)
    {
        QKEngineFrameBegin();
        gCurrentViewport->clearTarget = 1;
        Rect2D field = {};
        field.list = &gRenderLists[fieldList];
        field.width = float(kW);
        field.height = float(kH);
        field.colour = 0xff808080u;
        QK2DDrawRect(&field);
        draw();
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        UINT width = 0, height = 0;
        pixels = D3D8ReadBackBuffer(gQKDevice, &width, &height);
        ASSERT_EQ(width, kW);
        ASSERT_EQ(height, kH);
        Dump(name);
    }
    void Dump(const char *name) const
    {
        DumpPixelsIfAsked(pixels, kW, kH, name);
        const char *home = std::getenv("XDG_DATA_HOME");   // the test home
        if (!home) return;
        std::ofstream out(std::string(home) + "/" + name + ".tga", std::ios::binary);
        const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(kW & 255), uint8_t(kW >> 8),
                                    uint8_t(kH & 255), uint8_t(kH >> 8), 32, 0x28};
        out.write(reinterpret_cast<const char *>(header), sizeof header);
        out.write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size() * 4));
    }
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * kW + size_t(x)] & 0xffffffu; }
    static uint32_t Red(uint32_t p) { return (p >> 16) & 255; }
    static int32_t ItemY(uint32_t i) { return 90 + 27 + 19 * int32_t(i); }
    // Pixels of a box that differ from a colour.
    uint32_t CountNot(int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t colour) const
    {
        uint32_t n = 0;
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++) n += At(x, y) != colour;
        return n;
    }
    // Pixels of a box that are exactly a colour.
    uint32_t Count(int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t colour) const
    {
        return uint32_t((x1 - x0) * (y1 - y0)) - CountNot(x0, x1, y0, y1, colour);
    }

    FontSheet demo;
    std::vector<uint32_t> pixels;
    bool started = false;
};

// MenuGL inside a fixture of another base: its set-up, drawing and pixels
// reachable from the fixture.
struct MenuGLPart : MenuGL {
    using MenuGL::At;
    using MenuGL::Count;
    using MenuGL::Draw;
    using MenuGL::SetUp;
    using MenuGL::started;
    using MenuGL::TearDown;
    void TestBody() override {}
};
