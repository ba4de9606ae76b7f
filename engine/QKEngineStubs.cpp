// Stand-ins for modules not built yet, one section per module; a section is
// deleted when its module lands.
#include "engine/QKEngineStubs.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKSysWindow.h"

#include <cfenv>
#include <cstdarg>
#include <cstdio>

// ---- call recording

static bool sRecording = false;
static std::vector<std::string> sLog;

void QKEngineStubRecording(bool on) { sRecording = on; }
const std::vector<std::string> &QKEngineStubLog() { return sLog; }
void QKEngineStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Record(const char *format, ...)
{
    if (!sRecording) return;
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
}

// ---- lights stand-in

void QKLightInit(uint32_t count) { Record("QKLightInit %u", count); }
void QKLightShutdown() { Record("QKLightShutdown"); }

// ---- shaders stand-in

uint32_t gQKVertexShaders[11];
uint32_t gQKPixelShaders[5];
uint32_t gQKShaderPath = 1;

void QKShaderCreateVertexShaders() { Record("QKShaderCreateVertexShaders"); }
void QKShaderCreatePixelShaders() { Record("QKShaderCreatePixelShaders"); }
void QKShaderDeleteVertexShaders() { Record("QKShaderDeleteVertexShaders"); }
void QKShaderDeletePixelShaders() { Record("QKShaderDeletePixelShaders"); }

// ---- collision cache stand-in

void QKCollideCacheRelease(Model *) {}

// ---- dynamics stand-in

void QKDynamicsInit(uint32_t count) { Record("QKDynamicsInit %u", count); }
void QKDynamicsShutdown() { Record("QKDynamicsShutdown"); }

// ---- octree stand-in

void QKOctreeInit() { Record("QKOctreeInit"); }
void QKOctreeShutdown() { Record("QKOctreeShutdown"); }
