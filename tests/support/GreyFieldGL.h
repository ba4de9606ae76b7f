// Headless GL drawing over a grey field: the engine started on the GL
// backend at 640 x 480 (the test skipped where GL does not start), one frame
// that fills render list 16 with grey 0x808080 and lets the test draw onto
// list 17, read back as 640 x 480 pixels. The stand-in cars and driver
// slots are cleared after each test.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "game/track/TrackStubs.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

class GreyFieldGL : public StartedEngine {
protected:
    static constexpr uint32_t kFieldLayer = 16;
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    }
    void TearDown() override
    {
        CarStubClear();
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        StartedEngine::TearDown();
    }
    // The list the test draws on.
    static RenderList *DrawList() { return &gRenderLists[kFieldLayer + 1]; }
    // One frame: the field (on list fieldLayer), then draw(); the back buffer
    // read back.
    std::vector<uint32_t> DrawOverGreyField(const std::function<void()> &draw, uint32_t fieldLayer = kFieldLayer)
    {
        QKEngineFrameBegin();
        gCurrentViewport->clearTarget = 1;
        Rect2D field = {};
        field.list = &gRenderLists[fieldLayer];
        field.width = 640.0f;
        field.height = 480.0f;
        field.colour = 0xff808080u;
        QK2DDrawRect(&field);
        draw();
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        UINT width = 0, height = 0;
        std::vector<uint32_t> back = D3D8ReadBackBuffer(gQKDevice, &width, &height);
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 480u);
        back.resize(640u * 480u);
        return back;
    }
};
