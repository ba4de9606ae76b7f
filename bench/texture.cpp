// Streaming a 16 MB texture set (256 textures of 128 x 128 RGBA, 64 KB each)
// through the per-frame pump, against reading the same ".tx2" bytes with one
// plain read. The pump reads runs of at most 128 sectors and builds at most
// 16 textures a frame; "frames" counts the pump calls of one pass. The
// builder is either nothing (the streaming alone) or the device textures on
// the recording device (uncompressed, so no block encoding is timed).
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tools/datagen/TextureSetWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

const uint32_t kTextures = 256, kEdge = 128;
const double kMegabytes = double(kTextures) * kEdge * kEdge * 4 / (1024.0 * 1024.0);

// The set on disk, written once per run of the program.
void StartFiles()
{
    static std::string root;
    if (root.empty()) {
        root = (std::filesystem::temp_directory_path() / "qk_bench_texture").string();
        std::vector<TextureSetImage> images;
        for (uint32_t i = 0; i < kTextures; i++)
            images.push_back(TextureSetGradient(kEdge, kEdge, 0x10000000u * (i & 15), 0xff000000u | i * 0x10101u,
                                                TEXSET_RGBA, TEXSET_FLAG_UNCOMPRESSED));
        if (!TextureSetWrite(root, "Bench", images)) std::abort();
    }
    QKMemoryInit(8192, 0, 0);
    QKFileInit(256);
    static QKSysPCConfig pc;  // the file layer keeps pointers into it
    pc = gQKSysPCConfig;
    std::snprintf(pc.localPath, sizeof(pc.localPath), "%s", root.c_str());
    QKFileInitDataRoots(&pc);
}

void StopFiles()
{
    QKFileShutdown();
    QKMemoryShutdown();
}

int NullCreate(TextureEntry *, const uint8_t *data, uint32_t, TextureInfo *info)
{
    benchmark::DoNotOptimize(data[0]);
    std::memset(info, 0, sizeof *info);
    return 1;
}
void NullFree(TextureEntry *) {}
const QKTexFileTextureRoutines kNull = {NullCreate, NullFree, nullptr, nullptr, nullptr,
                                        nullptr,    nullptr,  nullptr, nullptr};

// Requests every texture, pumps until all are built, releases them again.
void StreamPasses(benchmark::State &state)
{
    int32_t set = QKTexFileOpen("Bench");
    uint64_t frames = 0;
    for (auto _ : state) {
        TextureInfo info;
        for (uint32_t id = 0; id < kTextures; id++) QKTexFileUseTexture(set, int32_t(id), &info);
        while (QKTexFileBusy()) {
            QKTexFileUpdate();
            frames++;
        }
        QKTexFileUpdate();
        for (uint32_t id = 0; id < kTextures; id++) QKTexFileReleaseTexture(set, int32_t(id));
        D3D8RecordingClearLog();  // the recording device's log would grow without end
    }
    QKTexFileClose(set);
    state.counters["MB/s"] = benchmark::Counter(kMegabytes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}

void BM_StreamSet16MB(benchmark::State &state)
{
    StartFiles();
    QKTexFileInit();
    QKTexFileSetTextureRoutines(&kNull);
    StreamPasses(state);
    StopFiles();
}
BENCHMARK(BM_StreamSet16MB)->Unit(benchmark::kMillisecond);

void BM_StreamSet16MBToDeviceTextures(benchmark::State &state)
{
    StartFiles();
    D3D8SetBackend(D3D8_BACKEND_RECORDING);
    IDirect3D8 *d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = 640;
    params.BackBufferHeight = 480;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    IDirect3DDevice8 *device = nullptr;
    if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                         &device))) {
        state.SkipWithError("no recording device");
        return;
    }
    const QKTextureFormatDesc alpha = {8, 8, 8, 8, 16, 8, 0, 24, D3DFMT_A8R8G8B8};
    QKTextureFormatDesc formats[QKTEXSLOT_COUNT];
    for (QKTextureFormatDesc &f : formats) f = alpha;
    QKTexFileInit();
    QKTextureSetDevice(device, QKTEXCAPS_DXT1, formats);
    QKTextureInit();
    StreamPasses(state);
    QKTextureSetDevice(nullptr, 0, nullptr);
    device->Release();
    d3d->Release();
    D3D8RecordingClearLog();
    StopFiles();
}
BENCHMARK(BM_StreamSet16MBToDeviceTextures)->Unit(benchmark::kMillisecond);

// The same bytes with one read of the whole ".tx2".
void BM_PlainRead16MB(benchmark::State &state)
{
    StartFiles();
    QKFileDescriptor file = QKFileOpen("Bench\\8_16\\Bench.tx2");
    uint32_t bytes = kTextures * kEdge * kEdge * 4;
    QKMemoryHandle block = QKMemoryAlloc(bytes, 0);
    for (auto _ : state) {
        QKFileRead(file, block, 0, 0, bytes);
        benchmark::DoNotOptimize(static_cast<uint8_t *>(QKMemoryGetPointer(block))[bytes - 1]);
    }
    QKMemoryFree(block);
    QKFileClose(file);
    state.counters["MB/s"] = benchmark::Counter(kMegabytes, benchmark::Counter::kIsIterationInvariantRate);
    StopFiles();
}
BENCHMARK(BM_PlainRead16MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
