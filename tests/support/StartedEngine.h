// A test fixture that starts the whole engine windowed (640 x 480 unless told) on one
// of the device backends and shuts it down after the test, leaving the
// window layer's sizes as it found them for the later tests of the program.
#pragma once

#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

class StartedEngine : public testing::Test {
protected:
    // Check gQKDevice afterwards: the GL backend may not start here.
    void StartEngine(D3D8Backend backend, uint32_t width = 640, uint32_t height = 480)
    {
        ConfigureEngine(backend, width, height);
        ASSERT_EQ(QKEngineInit(&config), 0);
        up = true;
    }
    // The configuration StartEngine starts the engine with, for a caller that
    // starts it itself (the engine is shut down by that caller too).
    void ConfigureEngine(D3D8Backend backend, uint32_t width, uint32_t height)
    {
        D3D8SetBackend(backend);
        std::copy(std::begin(gQKSearchSets), std::end(gQKSearchSets), std::begin(savedSets));
        configured = true;
        savedClient = gQKClientRect;
        savedWidth = gQKScreenWidth;
        savedHeight = gQKScreenHeight;
        savedAspect = gQKAspect;
        pc = gQKSysPCConfig;
        config = gQKEngineConfig;
        config.platform = &pc;
        pc.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
        pc.windowWidth = width;
        pc.windowHeight = height;
        gQKQuit = 0;
    }
    void TearDown() override
    {
        if (up) QKEngineShutdown();
        up = false;
        gQKQuit = 0;
        gQKClientRect = savedClient;
        gQKScreenWidth = savedWidth;
        gQKScreenHeight = savedHeight;
        gQKAspect = savedAspect;
        // The engine's start pointed the data roots into this test's
        // configuration, which goes with the test.
        if (configured) std::copy(std::begin(savedSets), std::end(savedSets), std::begin(gQKSearchSets));
        configured = false;
        D3D8SetBackend(D3D8_BACKEND_GL);
    }

    QKSysPCConfig pc;
    QKEngineConfig config;
    bool up = false;

private:
    QKSearchSet savedSets[QK_FILE_SEARCH_SETS] = {};
    bool configured = false;
    RECT savedClient = {};
    uint32_t savedWidth = 0, savedHeight = 0;
    float savedAspect = 0.0f;
};
