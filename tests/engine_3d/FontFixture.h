// The font module over a temporary data root: a "Fonts" texture set whose
// texture 2 is streamed into a recording device, an index written by the
// demo-data writer from glyph tables the test gives, and every glyph sprite
// recorded instead of drawn.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKSysWindow.h"
#include "tests/engine_2d/TexSetFixture.h"
#include "tests/engine_3d/TestDevice.h"
#include "tools/datagen/FontWriter.h"

#include <gtest/gtest.h>

#include <vector>

// One recorded glyph: the sprite and the 2D colour its gradient edges take.
struct DrawnGlyph {
    Sprite sprite;
    uint32_t edgeColour;
};

class FontRoot : public TexSetRoot {
protected:
    void SetUp() override
    {
        TexSetRoot::SetUp();
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        SetTestTextureDevice(device, 0);
        screen[0] = gQKScreenWidth, screen[1] = gQKScreenHeight;
        gQKScreenWidth = 640;
        gQKScreenHeight = 480;
        QK2DInit(nullptr);
        std::vector<TextureSetImage> images;
        for (int i = 0; i < 3; i++) images.push_back(TextureSetFlat(64, 64, 0xffffffffu, TEXSET_RGB));
        WriteSet("Fonts", images);
        sDrawn().clear();
        gQKFontSpriteRoutine = Record;
        QKFontSetStyle(0, 2, 1.0f, 0);
        QKFontSetClip(0, 0, 0, 0, 0, 0, 0, 0);
    }
    void TearDown() override
    {
        QKFontShutdown();
        gQKFontSpriteRoutine = QK2DDrawSprite;
        QKFontSetStyle(0, 2, 1.0f, 0);
        QKFontSetClip(0, 0, 0, 0, 0, 0, 0, 0);
        QK2DShutdown();
        QKTextureSetDevice(nullptr, 0, nullptr);
        gQKScreenWidth = screen[0];
        gQKScreenHeight = screen[1];
        TexSetRoot::TearDown();
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }

    void WriteIndex(const std::string &name, const std::vector<FontTable> &fonts)
    {
        DataGenBuffer b;
        ASSERT_TRUE(FontBuildIndex(fonts, &b));
        WriteBytes(name, b.bytes);
    }
    void WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), name, bytes));
    }
    // Loads "Fonts\<name>" with the set "Fonts".
    void Load(const char *name)
    {
        std::string path = std::string("Fonts\\") + name;
        QKFileDescriptor file = QKFileOpen(path.c_str());
        QKFontLoadIndex("Fonts", file);
        QKFileClose(file);
    }
    // Binds the slots to texture 2 and streams it in.
    void BindResident(std::initializer_list<int32_t> slots)
    {
        for (int32_t slot : slots) QKFontBindTexture(slot, 2);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) QK2DUpdate();
        TextureInfo info;
        QKTexFileGetInfo(gQKFontLibrary, 2, &info);
        ASSERT_EQ(info.resident, 1u);
    }

    static std::vector<DrawnGlyph> &sDrawn()
    {
        static std::vector<DrawnGlyph> drawn;
        return drawn;
    }
    static void Record(const Sprite *sprite) { sDrawn().push_back({*sprite, QK2DGetColour()}); }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    D3DPRESENT_PARAMETERS params = {};
    uint32_t screen[2] = {};
};
