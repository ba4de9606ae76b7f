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

// ---- 3D module stand-in

// The transform frames exist already; the rest of the 3D layer does not.
void QK3DInit(QK3DConfig *config)
{
    Record("QK3DInit %u", config->frameNodes);
    QKFrameInit(config->frameNodes);
}

void QK3DShutdown()
{
    Record("QK3DShutdown");
    QKFrameShutdown();
}

void QK3DFrameBegin() { Record("QK3DFrameBegin"); }
void QK3DModelUpdate() { Record("QK3DModelUpdate"); }
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t) { return nullptr; }
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t) { return nullptr; }

// ---- camera stand-in

float gQKProjectionDistance = 342.75551f;

// ---- dynamics stand-in

void QKDynamicsInit(uint32_t count) { Record("QKDynamicsInit %u", count); }
void QKDynamicsShutdown() { Record("QKDynamicsShutdown"); }

// ---- view-volume and object-matrix stand-in

ClipPlaneSet gQKClipPlanes;
ClipPlaneSet *gQKCurrentClipPlanes = &gQKClipPlanes;
QKMatrix *gQKObjectToView = nullptr;
