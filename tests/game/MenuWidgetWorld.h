// The widget tree of the menus running in a world of its own on an 800 x 600
// viewport, with the item widgets' highlight handling subscribed.
#pragma once

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKEvent.h"
#include "engine/QKGameObject.h"
#include "game/frontend/FrontEnd.h"

#include <gtest/gtest.h>

struct MenuWidgetWorld {
    void Start()
    {
        savedViewport = gCurrentViewport;
        QKRenderSetViewportRect(&viewport, 0, 0, 800, 600);
        gCurrentViewport = &viewport;
        QKEventInit();
        QKGameObjectInit();
        QKGameObjectResetWorld(&world);
        savedWorld = gQKCurrentWorld;
        QKGameObjectSelectWorld(&world);
        world.clock.current = 1000;
        gQKCurrentTime = 1000;
        QKGameObjectClassRegister(&gQKWidgetsClass);
        object = QKGameObjectCreate(&gQKWidgetsClass, 0);
        ASSERT_NE(object, nullptr);
        QKEventSubscribe(gQKWidgetsHighlightEvent, FrontEndHighlightMoved);
    }
    void Stop()
    {
        QKEventUnsubscribe(gQKWidgetsHighlightEvent, FrontEndHighlightMoved);
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gQKWidgetsClass);
        QKGameObjectShutdown();
        gCurrentViewport = savedViewport;
        // The world goes with the fixture: later tests must not find it current.
        gQKCurrentWorld = savedWorld;
    }
    // One widget update 40 ms of world time after the last.
    void Tick()
    {
        world.clock.current += 40;
        gQKCurrentTime = world.clock.current;
        QKWidgetsUpdate(object);
    }

    QKWorld world = {};
    QKGameObject *object = nullptr;
    Viewport viewport = {};
    Viewport *savedViewport = nullptr;
    QKWorld *savedWorld = nullptr;
};
