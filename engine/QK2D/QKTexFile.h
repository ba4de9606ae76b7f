// Texture sets: a ".tx1" directory read whole and used in place, and a ".tx2"
// of 2048-byte sectors holding every texture's pixels. Users take and drop
// references on single textures; requested textures are streamed by the
// per-frame pump in runs of contiguous sectors, made into device textures and
// kept while referenced.
#pragma once

#include "engine/QKFile.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct DeviceTexture;

enum : uint32_t {
    QK_TEXFILE_SETS = 16,
    QK_TEXFILE_LOAD_SLOTS = 32,
    QK_TEXFILE_SECTOR = 2048,
    QK_TEXFILE_RUN_SECTORS = 128,   // longest run, unless its first entry alone is longer
    QK_TEXFILE_BUILDS_PER_FRAME = 16,
    QK_TEXFILE_GIVE_UP = 10,        // consecutive creation failures before an entry is put back
    QK_TEXFILE_MAX_EDGE = 1024,     // largest image side a set may hold
};

// Layout of the ".tx1": offsets from the start of the file.
enum : uint32_t {
    QK_TX1_COUNT = 4,
    QK_TX1_LISTS = 8,          // five list records {head, tail, state value}
    QK_TX1_LIST_SIZE = 12,
    QK_TX1_TABLE = 68,         // one link per texture id
    QK_TX1_ENTRY_SIZE = 32,    // a TextureEntry, then its palette
    QK_TX1_LINK_MASK = 0x00ffffffu,
};

// Entry states, equal to the index of the list the entry is in.
enum : uint8_t {
    QK_TEXSTATE_ABSENT = 0,
    QK_TEXSTATE_REQUESTED = 1,
    QK_TEXSTATE_LOADING = 2,
    QK_TEXSTATE_RESIDENT = 3,
    QK_TEXSTATE_UNREFERENCED = 4,
    QK_TEXSTATE_COUNT = 5,
};

// Pixel formats of the entries (the layout of their ".tx2" data).
enum : uint8_t {
    QK_TEXFORMAT_RGBA = 0,     // 4 bytes red, green, blue, alpha
    QK_TEXFORMAT_RGB = 4,      // 3 bytes red, green, blue
    QK_TEXFORMAT_565 = 5,      // 16-bit red 5 at 11, green 6 at 5, blue 5 at 0
    QK_TEXFORMAT_PALETTE = 12, // 8-bit index into the entry's palette
    QK_TEXFORMAT_BUMP = 15,    // 2 bytes: height, then alpha
};

// Entry flags.
enum : uint16_t {
    QK_TEXFLAG_ANIMATED = 0x0008,
    QK_TEXFLAG_BUMP = 0x0010,
    QK_TEXFLAG_WRITABLE = 0x0040,
    QK_TEXFLAG_MIPMAP = 0x0080,       // a square power-of-two image gets mip levels (format 12: stored)
    QK_TEXFLAG_EDGE_FIRST_ROW = 0x0100, // generated levels: first row copied over the last
    QK_TEXFLAG_EDGE_LAST_COLUMN = 0x0200, // last column over the first
    QK_TEXFLAG_EDGE_LAST_ROW = 0x0400,  // last row over the first
    QK_TEXFLAG_EDGE_FIRST_COLUMN = 0x0800, // first column over the last
    QK_TEXFLAG_ALPHA = 0x1000,
    QK_TEXFLAG_PALETTISED = 0x2000,
    QK_TEXFLAG_565 = 0x4000,
    QK_TEXFLAG_UNCOMPRESSED = 0x8000,
};

// One texture of a set, in place in the ".tx1" image (32 bytes, followed by
// its palette of {red, green, blue, alpha} bytes for palettised textures).
struct TextureEntry {
    uint32_t next;            // link: low 24 bits the offset of the next entry, 0 at the end
    uint32_t prev;            // link to the previous entry or to the list record
    uint16_t deviceTexture;   // DeviceTexture record while resident, 0xffff none
    uint16_t sequence;        // request sequence number
    uint16_t firstSector;
    uint16_t sectorCount;
    uint8_t format;
    uint8_t frameCount;       // 0 or 1: one frame
    uint16_t references;
    uint16_t flags;
    int8_t residency;
    uint8_t state;
    uint16_t width;
    uint16_t height;
    int16_t paletteCount;
    uint16_t unused;
};
static_assert(sizeof(TextureEntry) == QK_TX1_ENTRY_SIZE, "TextureEntry is 32 bytes in the file");

// What a user of a texture reads. A texture that is not resident has the
// resident flag 0, no device texture and zero device sizes.
struct TextureInfo {
    uint32_t resident;
    uint32_t entryOffset;     // of the entry in the ".tx1"
    uint32_t format;
    uint32_t flags;
    uint16_t textureWidth;
    uint16_t textureHeight;
    uint16_t imageWidth;
    uint16_t imageHeight;
    DeviceTexture *texture;
};

// A rectangle copied from a frame into the last frame of an animated texture.
struct QKTextureRect {
    int32_t left, top, right, bottom;  // right and bottom exclusive
    int32_t frame;
};

// The device-texture routines the sets call; the device-texture module
// installs them. create gets the entry's data and how many bytes of it are
// readable, and returns 1 or 0 when the device texture cannot be made.
struct QKTexFileTextureRoutines {
    int (*create)(TextureEntry *entry, const uint8_t *data, uint32_t bytes, TextureInfo *info);
    void (*free)(TextureEntry *entry);
    void (*fillInfo)(TextureEntry *entry, TextureInfo *info);
    void (*setFrame)(TextureEntry *entry, int32_t frame);
    void (*copyRects)(TextureEntry *entry, int32_t count, const QKTextureRect *rects);
    void (*makeWritable)(TextureEntry *entry);
    uint32_t (*sample)(TextureEntry *entry, float u, float v);
    void (*lock)(TextureEntry *entry, uint16_t **shadow, void **pixels, int32_t *pitch, int32_t *pitch2);
    void (*unlock)(TextureEntry *entry);
};
// Null: no device textures (creation fails).
void QKTexFileSetTextureRoutines(const QKTexFileTextureRoutines *routines);

// Bytes of one frame of an entry's data in its format: w h times 4, 3 or 2,
// w h for palettised images, or the whole stored chain w² + (w/2)² + ... + 1
// with the mip flag. 0 for a format that is not supported or flags that
// contradict it: the palettised flag on another format, format 15 without the
// bump flag, a stored chain of an image that is not square.
uint32_t QKTexFileFrameBytes(uint32_t format, uint32_t flags, uint32_t width, uint32_t height);
// Entries a palette holds: a count above 256 or negative means 256.
uint32_t QKTexFilePaletteSize(int16_t count);

// Set by the model layer each frame while it has model files queued or
// loading: no texture read starts meanwhile.
extern uint32_t gQKTexFileModelsBusy;
// Installed by the model layer: run when a set closes, and when a texture
// becomes resident.
extern void (*gQKTexFileFlushHook)(int32_t library);
extern void (*gQKTexFileReadyHook)(int32_t library, TextureInfo *info);

// Forgets every set and load slot, installs the empty hooks and no texture
// routines.
void QKTexFileInit();

// The slot of the set named by a folder path ("Standard", "Cars\Car1"),
// whose files are "<name>\8_16\<last part>.tx1" and ".tx2". An open set of
// the same name is shared. A damaged set is a fatal error naming the file;
// past it the result is -1.
int32_t QKTexFileOpen(const char *name);
void QKTexFileClose(int32_t library);
// mode 1: list 0 := the chain from entry 0, previous links rebuilt; mode 0:
// only the tail of list 0 recomputed.
void QKTexFileLinkEntries(int32_t library, int32_t mode);

// Operations on one texture. A set that is not open or an id past its
// entry table is a fatal error; past it they do nothing.
uint32_t QKTexFileGetInfo(int32_t library, int32_t id, TextureInfo *info);
void QKTexFileUseTexture(int32_t library, int32_t id, TextureInfo *info);
void QKTexFileReleaseTexture(int32_t library, int32_t id);
void QKTexFileSetResident(int32_t library, int32_t id, uint32_t on);
uint32_t QKTexFileGetFrameCount(int32_t library, int32_t id);
void QKTexFileSetFrame(int32_t library, int32_t id, int32_t frame);
void QKTexFileCopyRects(int32_t library, int32_t id, int32_t count, const QKTextureRect *rects);
void QKTexFileMakeWritable(int32_t library, int32_t id);
uint32_t QKTexFileSample(int32_t library, int32_t id, float u, float v);
void QKTexFileLock(int32_t library, int32_t id, uint16_t **shadow, void **pixels, int32_t *pitch, int32_t *pitch2);
void QKTexFileUnlock(int32_t library, int32_t id);
// Reads the entry's sectors into a free load slot now (none free: nothing).
void QKTexFileReadEntry(int32_t library, int32_t id);

uint32_t QKTexFileBusy();
uint32_t QKTexFileEvictOldest();
void QKTexFileUpdate();

// The entry of a texture, or null; for the device layer and tests.
TextureEntry *QKTexFileGetEntry(int32_t library, int32_t id);
// Entries in the set's table; 0 when the slot is not open.
uint32_t QKTexFileGetCount(int32_t library);
