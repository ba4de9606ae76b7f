// Player profiles and saved sessions.
#include "game/shell/PlayerProfile.h"
#include "game/cars/CarOps.h"

#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKSettings.h"
#include "engine/QKTimer.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/SetupPage.h"
#include "game/race/Qualify.h"
#include "game/race/RunningOrder.h"
#include "game/race/Standings.h"
#include "game/shell/Language.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "platform/win32/win32_file.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

// The blocks are written as they lie in memory: their layout is the file's.
static_assert(std::endian::native == std::endian::little, "profile blocks are little-endian");
static_assert(sizeof(PlayerProfileRecord) == 248 && offsetof(PlayerProfileRecord, unlockBits) == 192 &&
                  offsetof(PlayerProfileRecord, racesStarted) == 204 && offsetof(PlayerProfileRecord, bestGrid) == 220 &&
                  offsetof(PlayerProfileRecord, tutorial) == 224 && offsetof(PlayerProfileRecord, frontEnd) == 228 &&
                  offsetof(PlayerProfileRecord, marks) == 232 && offsetof(PlayerProfileRecord, qualifyLap) == 236 &&
                  offsetof(PlayerProfileRecord, raceLaps) == 246,
              "the profile record has its file layout");
static_assert(sizeof(CarSetup) == 176 && sizeof(ProfileTrackRecord) == 356, "track records are 356 bytes");
static_assert(offsetof(PlayerProfileBlocks, controlSettings) == 248 &&
                  offsetof(PlayerProfileBlocks, startRecord) == PROFILE_START_RECORD &&
                  offsetof(PlayerProfileBlocks, menuOptions) == 312 &&
                  offsetof(PlayerProfileBlocks, championship) == 376 &&
                  offsetof(PlayerProfileBlocks, bestLaps) == 2088 &&
                  offsetof(PlayerProfileBlocks, tracks) == PROFILE_FIXED_BYTES,
              "the six fixed blocks lie back to back");

PlayerProfileBlocks gProfile;
uint32_t gTrackSetupCount = 0;
uint32_t *const gUnlockBits = gProfile.record.unlockBits;
uint8_t *const gMasterclassMedals = gProfile.record.tutorial;

uint32_t gProfileCount = 0;
PlayerProfileRecord gProfileList[PROFILE_MAX_ENTRIES];
char gProfileFiles[PROFILE_MAX_ENTRIES][PROFILE_FILE_NAME_SIZE];
uint32_t gProfileNewest = 0;
uint32_t gProfileIndex = 0;
char gProfileFileName[PROFILE_FILE_NAME_SIZE] = "";
uint32_t gProfileOnDisk = 0;
uint32_t gProfileError = 0;

static const char kGuestFile[] = "Guest.bpd";

// ---- the six blocks: where each lies, what a chunk of each version copies

struct ProfileBlock {
    uint32_t offset;
    uint32_t size;
    uint16_t version;                       // written
};
static const ProfileBlock kBlocks[PROFILE_FIXED_CHUNKS] = {
    {0, 248, 6}, {248, 16, 4}, {264, 48, 16}, {312, 64, 11}, {376, 1712, 1}, {2088, 1664, 2},
};
enum : uint16_t { TRACK_CHUNK = 6, TRACK_CHUNK_VERSION = 0 };

static uint8_t *BlockBytes(PlayerProfileBlocks *profile, uint32_t type)
{
    return reinterpret_cast<uint8_t *>(profile) + kBlocks[type].offset;
}

// Bytes a chunk's data must hold for what loading it copies.
static uint32_t ChunkCopyBytes(uint32_t type, uint32_t version)
{
    switch (type) {
    case 0: return version >= 5 ? 248 : 0;
    case 1: return version >= 4 ? 16 : 0;
    case 2: return version >= 16 ? 48 : 0;
    case 3: return version >= 11 ? 64 : 0;
    case 4: return version == 0 ? 0 : 1712;
    case 5: return version >= 2 ? 1664 : 0;
    case TRACK_CHUNK: return sizeof(ProfileTrackRecord);
    default: return 0;
    }
}

static uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
static uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
static void PutU16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
static void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

static void SetName(char *name, const char *text) { std::snprintf(name, PROFILE_NAME_SIZE, "%s", text); }

static void SetGuestNames(PlayerProfileRecord *record)
{
    const char *guest = LanguageText(PROFILE_TEXT_GUEST);
    SetName(record->name, guest);
    SetName(record->driverName, guest);
    SetName(record->teamName, guest);
    SetName(record->fourthName, guest);
}

// The season text as a file holds it: its first four characters, zero-padded.
static void SeasonTag(uint8_t tag[4])
{
    std::memset(tag, 0, 4);
    std::memcpy(tag, gSeasonText, std::min<size_t>(4, std::strlen(gSeasonText)));
}

// ---- the template

static const PlayerProfileBlocks &Template()
{
    static PlayerProfileBlocks sTemplate;
    static bool sMade = false;
    if (!sMade) {
        std::memset(&sTemplate, 0, sizeof(sTemplate));
        sTemplate.record.frontEnd[0] = 65535;
        sTemplate.controlSettings[0] = 2.0f;
        sTemplate.controlSettings[1] = 0.0f;
        sTemplate.controlSettings[2] = 0.5f;
        sTemplate.controlSettings[3] = 0.7f;
        // The digital pedals' rise and fall per tick (brake, then throttle)
        // and the steering's rate and return rate: the car control's own
        // defaults. Zeros would leave the keys without effect on the car.
        const float rates[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.15f, 0.4f};
        std::memcpy(&sTemplate.startRecord[6], rates, sizeof rates);
        // No season livery until a race set-up chooses one: a player's car
        // built before that (the attract's scenes, the podium's team record)
        // wears its own. Texture 0 of a season set is no livery.
        const uint16_t noLivery = 65535;
        std::memcpy(reinterpret_cast<uint8_t *>(sTemplate.startRecord) + 6, &noLivery, sizeof noLivery);
        // The guest and every new profile start with the options as their
        // pages show them.
        FrontEndDefaultOptions(sTemplate.menuOptions);
        sMade = true;
    }
    return sTemplate;
}

const uint8_t *PlayerProfileGuestRecord() { return reinterpret_cast<const uint8_t *>(&Template()); }

void PlayerProfileReset() { std::memcpy(&gProfile, &Template(), PROFILE_FIXED_BYTES); }

static void CopyTemplateBlock(uint32_t type)
{
    std::memcpy(BlockBytes(&gProfile, type), PlayerProfileGuestRecord() + kBlocks[type].offset, kBlocks[type].size);
}

// Block 5 from the season: every lap none, then each track's default lap
// and record holder.
static void SetBestLapDefaults()
{
    for (uint32_t i = 0; i < PROFILE_MAX_TRACKS; i++) {
        gProfile.bestLaps[i] = PROFILE_NO_LAP;
        gProfile.bestLapNames[i][0] = 0;
    }
    for (uint32_t i = 0; i < gSeason.trackCount; i++) {
        const SeasonTrackRecord *track = SeasonTrack(i);
        if (!track || track->trackId >= PROFILE_MAX_TRACKS) continue;
        gProfile.bestLaps[track->trackId] = track->defaultBestLap;
        const SeasonDriverRecord *holder = SeasonTrackLapRecordHolder(track);
        SetName(gProfile.bestLapNames[track->trackId], holder ? SeasonText(holder->texts[0]) : "");
    }
}

static ProfileTrackRecord *FindTrack(uint32_t trackId)
{
    for (uint32_t i = 0; i < gTrackSetupCount; i++)
        if (gProfile.tracks[i].trackId == trackId) return &gProfile.tracks[i];
    return nullptr;
}

static ProfileTrackRecord *AppendTrack(uint32_t trackId, const SeasonTrackRecord *from)
{
    if (trackId >= PROFILE_MAX_TRACKS || gTrackSetupCount >= PROFILE_MAX_TRACKS) return nullptr;
    ProfileTrackRecord *record = &gProfile.tracks[gTrackSetupCount++];
    std::memset(record, 0, sizeof(*record));
    record->trackId = trackId;
    if (from) {
        std::memcpy(record->raceSetup.v, from->playerSetup, sizeof(CarSetup));
        std::memcpy(record->qualifySetup.v, from->playerSetup, sizeof(CarSetup));
    }
    return record;
}

void PlayerProfileSetDefaults()
{
    CopyTemplateBlock(0);
    SetGuestNames(&gProfile.record);
    CopyTemplateBlock(1);
    CopyTemplateBlock(2);
    CopyTemplateBlock(3);
    FrontEndSetOptions(gProfile.menuOptions);
    SetBestLapDefaults();
    // One record per track id: a second track record of an id (another
    // variant) shares the first one's.
    gTrackSetupCount = 0;
    for (uint32_t i = 0; i < gSeason.trackCount; i++) {
        const SeasonTrackRecord *track = SeasonTrack(i);
        if (track && !FindTrack(track->trackId)) AppendTrack(track->trackId, track);
    }
    gProfileOnDisk = 0;
    gFrontEndProfileFlags &= ~(FRONTEND_PROFILE_AWARD_PENDING | FRONTEND_PROFILE_STATS_CHANGED);
}

ProfileTrackRecord *PlayerProfileFindTrackRecord(uint32_t trackId)
{
    ProfileTrackRecord *record = FindTrack(trackId);
    return record ? record : AppendTrack(trackId, gCurrentTrackRecord);
}

uint32_t RewardIsUnlocked(uint32_t bit, uint32_t word)
{
    if (bit > 31 || word > 2) return 0;
    return (gProfile.record.unlockBits[word] >> bit) & 1u;
}

// ---- names and the player's folder

uint32_t PlayerProfileMakeFileName(const char *name, char *out, size_t outSize)
{
    char base[PROFILE_FILE_NAME_SIZE * 2];
    size_t n = 0;
    bool any = false, inRun = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        bool keep = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
        if (!keep && inRun) continue;
        if (n + 1 >= sizeof(base)) return 0;
        base[n++] = keep ? char(*p) : '_';
        inRun = !keep;
        any = any || keep;
    }
    base[n] = 0;
    int written = std::snprintf(out, outSize, "%s.bpd", any ? base : "NoName");
    return written > 0 && size_t(written) < outSize;
}

static char sFolder[QK_FILE_PATH_SIZE];

uint32_t PlayerProfileUseFolder()
{
    char folder[QK_FILE_PATH_SIZE];
    const char *title = gQKSysPCConfig.title ? gQKSysPCConfig.title : "";
    if (!Win32GetUserDataFolder(title, folder, sizeof(folder))) {
        QKDebugPrint("PlayerProfile: No folder for player files (error %u).", GetLastError());
        return 0;
    }
    size_t n = std::strlen(folder);
    while (n > 1 && folder[n - 1] == '/') folder[--n] = 0;
    std::memcpy(sFolder, folder, n + 1);
    gQKSearchSets[PROFILE_SEARCH_SET].count = 1;
    gQKSearchSets[PROFILE_SEARCH_SET].roots[0] = sFolder;
    return 1;
}

// The host path of "Players\<name>"; 0 when it does not fit.
static bool PlayerPath(const char *name, char *out)
{
    int n = std::snprintf(out, QK_FILE_PATH_SIZE, "%s/Players/%s", sFolder, name);
    return n > 0 && n < int(QK_FILE_PATH_SIZE);
}

static QKFileDescriptor OpenPlayerFile(const char *name)
{
    char relative[QK_FILE_NAME_SIZE];
    std::snprintf(relative, sizeof(relative), "Players\\%s", name);
    QKFileDescriptor file = QKFileOpen(relative);
    QKFileSetSearchSet(file, PROFILE_SEARCH_SET);
    return file;
}

static bool WritePlayerFile(const char *name, QKMemoryHandle handle, uint32_t size)
{
    QKFileDescriptor file = OpenPlayerFile(name);
    bool ok = QKFileWrite(file, handle, 0, size) != 0;
    QKFileClose(file);
    return ok;
}

static bool PlayerFileExists(const char *name)
{
    char path[QK_FILE_PATH_SIZE];
    return PlayerPath(name, path) && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

static void DeletePlayerFile(const char *name)
{
    char path[QK_FILE_PATH_SIZE];
    if (PlayerPath(name, path) && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) DeleteFileA(path);
}

static void CompanionName(char *out, const char *fileName, uint32_t kind)
{
    std::snprintf(out, QK_FILE_NAME_SIZE, "%s.%u", fileName, kind);
}

enum ReadResult { READ_OK, READ_MISSING, READ_FAILED };

// A whole file of the player's folder into a new handle, never fatally.
static ReadResult ReadPlayerFile(const char *name, uint32_t maximum, QKMemoryHandle *handle)
{
    char path[QK_FILE_PATH_SIZE];
    uint64_t size = 0;
    if (!PlayerPath(name, path) || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return READ_MISSING;
    if (!Win32FileGetInfo(path, &size, nullptr)) {
        QKDebugPrint("PlayerProfile: \"%s\" cannot be read (error %u).", name, GetLastError());
        return READ_FAILED;
    }
    if (size > maximum) {
        QKDebugPrint("PlayerProfile: \"%s\" refused: its size of %llu bytes is above %u.", name,
                     static_cast<unsigned long long>(size), maximum);
        return READ_FAILED;
    }
    *handle = QKMemoryAlloc(uint32_t(size), 0);
    if (size && !Win32FileRead(path, 0, QKMemoryGetPointer(*handle), size_t(size))) {
        QKDebugPrint("PlayerProfile: \"%s\" cannot be read (error %u).", name, GetLastError());
        QKMemoryFree(*handle);
        *handle = QK_MEMORY_NONE;
        return READ_FAILED;
    }
    return READ_OK;
}

// ---- checking a file

static bool Refuse(char *error, size_t errorSize, const char *fileName, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static bool Refuse(char *error, size_t errorSize, const char *fileName, const char *format, ...)
{
    char field[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(field, sizeof(field), format, args);
    va_end(args);
    std::snprintf(error, errorSize, "PlayerProfile: \"%s\" refused: %s.", fileName, field);
    return false;
}

static bool HasTerminator(const char *name) { return std::memchr(name, 0, PROFILE_NAME_SIZE) != nullptr; }

static const char *const kNameFields[4] = {"player name", "driver name", "team name", "fourth name"};

bool PlayerProfileCheckFile(const uint8_t *file, uint32_t size, const char *fileName, char *error, size_t errorSize)
{
    if (size < PROFILE_HEADER_BYTES)
        return Refuse(error, errorSize, fileName, "its %u bytes are shorter than the 16-byte header", size);
    uint8_t tag[4];
    SeasonTag(tag);
    if (std::memcmp(file, tag, 4) != 0)
        return Refuse(error, errorSize, fileName, "season text \"%.4s\" is not \"%.4s\"",
                      reinterpret_cast<const char *>(file), gSeasonText);
    uint32_t version = GetU32(file + 4);
    if (version != PROFILE_FILE_VERSION)
        return Refuse(error, errorSize, fileName, "file version %u is not %u", version, PROFILE_FILE_VERSION);
    uint32_t count = GetU32(file + 8);
    if (count == 0) return Refuse(error, errorSize, fileName, "chunk count is 0");
    if (count > (size - PROFILE_HEADER_BYTES) / PROFILE_CHUNK_HEADER_BYTES)
        return Refuse(error, errorSize, fileName, "chunk count %u does not fit in %u bytes", count, size);

    uint32_t tracks = 0;
    uint32_t seen = 0;                       // track ids, one bit each
    uint32_t at = PROFILE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; i++) {
        if (size - at < PROFILE_CHUNK_HEADER_BYTES)
            return Refuse(error, errorSize, fileName, "chunk %u header at %u passes the end of the file", i, at);
        const uint8_t *chunk = file + at;
        uint32_t type = GetU16(chunk), chunkVersion = GetU16(chunk + 2), length = GetU32(chunk + 4);
        if (length < PROFILE_CHUNK_HEADER_BYTES)
            return Refuse(error, errorSize, fileName, "chunk %u length %u is below 16", i, length);
        if (length % 16 != 0)
            return Refuse(error, errorSize, fileName, "chunk %u length %u is not a multiple of 16", i, length);
        if (length > size - at)
            return Refuse(error, errorSize, fileName, "chunk %u length %u runs past the end of the file (%u bytes left)",
                          i, length, size - at);
        if (i == 0 && type != 0)
            return Refuse(error, errorSize, fileName, "first chunk type %u is not 0", type);
        uint32_t dataSize = length - PROFILE_CHUNK_HEADER_BYTES;
        uint32_t need = ChunkCopyBytes(type, chunkVersion);
        if (dataSize < need)
            return Refuse(error, errorSize, fileName, "chunk %u (type %u version %u) size %u is below the %u bytes it holds",
                          i, type, chunkVersion, dataSize, need);
        const uint8_t *data = chunk + PROFILE_CHUNK_HEADER_BYTES;
        if (type == 0 && need) {
            for (uint32_t k = 0; k < 4; k++)
                if (!HasTerminator(reinterpret_cast<const char *>(data) + k * PROFILE_NAME_SIZE))
                    return Refuse(error, errorSize, fileName, "chunk %u %s has no terminator", i, kNameFields[k]);
        }
        if (type == 4 && need) {
            char why[96];
            if (!StandingsCheckBlock(data, why, sizeof why)) return Refuse(error, errorSize, fileName, "chunk %u %s", i, why);
        }
        if (type == 5 && need) {
            for (uint32_t k = 0; k < PROFILE_MAX_TRACKS; k++)
                if (!HasTerminator(reinterpret_cast<const char *>(data) + 128 + k * PROFILE_NAME_SIZE))
                    return Refuse(error, errorSize, fileName, "chunk %u record-holder name %u has no terminator", i, k);
        }
        if (type == TRACK_CHUNK) {
            uint32_t id = GetU32(data);
            if (++tracks > PROFILE_MAX_TRACKS)
                return Refuse(error, errorSize, fileName, "chunk %u is track record %u, more than %u", i, tracks,
                              PROFILE_MAX_TRACKS);
            if (id >= PROFILE_MAX_TRACKS)
                return Refuse(error, errorSize, fileName, "chunk %u track id %u is not below %u", i, id,
                              PROFILE_MAX_TRACKS);
            if (seen & (1u << id))
                return Refuse(error, errorSize, fileName, "chunk %u track id %u appears twice", i, id);
            seen |= 1u << id;
        }
        at += length;
    }
    return true;
}

// ---- loading

void PlayerProfileLoadChunk(const uint8_t *data, uint32_t type, uint32_t version, uint32_t size)
{
    if (size < ChunkCopyBytes(type, version)) return;
    switch (type) {
    case 0:
        if (version >= 5) {
            std::memcpy(&gProfile.record, data, sizeof(PlayerProfileRecord));
            if (version == 5) std::memset(gProfile.record.tutorial, 0, sizeof(gProfile.record.tutorial));
        } else {
            CopyTemplateBlock(0);
            SetGuestNames(&gProfile.record);
        }
        RewardsUpdateFlags();
        break;
    case 1:
        if (version >= 4) std::memcpy(gProfile.controlSettings, data, sizeof(gProfile.controlSettings));
        else CopyTemplateBlock(1);
        break;
    case 2:
        if (version >= 16) std::memcpy(gProfile.startRecord, data, sizeof(gProfile.startRecord));
        else CopyTemplateBlock(2);
        reinterpret_cast<uint8_t *>(gProfile.startRecord)[0] &= uint8_t(~0x2u);
        break;
    case 3:
        if (version >= 11) std::memcpy(gProfile.menuOptions, data, sizeof(gProfile.menuOptions));
        else CopyTemplateBlock(3);
        FrontEndSetOptions(gProfile.menuOptions);
        break;
    case 4:
        if (version == 0) gProfile.record.marks &= uint8_t(~(PROFILE_MARK_SEASON | PROFILE_MARK_PRACTICE));
        else std::memcpy(&gProfile.championship, data, sizeof(gProfile.championship));
        break;
    case 5:
        if (version >= 2) std::memcpy(gProfile.bestLaps, data, kBlocks[5].size);
        else SetBestLapDefaults();
        break;
    case TRACK_CHUNK:
        if (gTrackSetupCount < PROFILE_MAX_TRACKS)
            std::memcpy(&gProfile.tracks[gTrackSetupCount++], data, sizeof(ProfileTrackRecord));
        break;
    default:
        break;
    }
}

static void SetCurrent(uint32_t n, const char *fileName)
{
    gProfileIndex = n;
    std::snprintf(gProfileFileName, sizeof(gProfileFileName), "%s", fileName);
}

uint32_t PlayerProfileLoad(uint32_t n)
{
    if (n == 0) {
        PlayerProfileSetDefaults();
        SetCurrent(0, kGuestFile);
        FrontEndApplyRewards();
        return 1;
    }
    if (n >= gProfileCount) {
        QKDebugPrint("PlayerProfile: No list entry %u (%u listed).", n, gProfileCount);
        return 0;
    }
    const char *name = gProfileFiles[n];
    QKMemoryHandle handle = QK_MEMORY_NONE;
    ReadResult read = PlayerProfileUseFolder() ? ReadPlayerFile(name, PROFILE_FILE_MAX_BYTES, &handle) : READ_MISSING;
    if (read == READ_MISSING) {
        QKDebugPrint("PlayerProfile: \"%s\" is gone; the guest is loaded.", name);
        PlayerProfileLoad(0);
        return 0;
    }
    if (read != READ_OK) return 0;

    const uint8_t *file = static_cast<const uint8_t *>(QKMemoryGetPointer(handle));
    uint32_t size = QKMemoryGetSize(handle);
    char error[300];
    if (!PlayerProfileCheckFile(file, size, name, error, sizeof(error))) {
        QKDebugPrint("%s", error);
        QKMemoryFree(handle);
        return 0;
    }
    SetCurrent(n, name);
    gTrackSetupCount = 0;
    uint32_t count = GetU32(file + 8);
    uint32_t at = PROFILE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *chunk = file + at;
        uint32_t length = GetU32(chunk + 4);
        PlayerProfileLoadChunk(chunk + PROFILE_CHUNK_HEADER_BYTES, GetU16(chunk), GetU16(chunk + 2),
                               length - PROFILE_CHUNK_HEADER_BYTES);
        at += length;
    }
    QKMemoryFree(handle);
    gProfileOnDisk = 1;
    gFrontEndProfileFlags |= FRONTEND_PROFILE_LOADED;
    FrontEndApplyRewards();
    return 1;
}

// ---- the list

void PlayerProfileScan(uint32_t findNewest)
{
    std::memcpy(&gProfileList[0], PlayerProfileGuestRecord(), sizeof(PlayerProfileRecord));
    SetGuestNames(&gProfileList[0]);
    std::snprintf(gProfileFiles[0], sizeof(gProfileFiles[0]), "%s", kGuestFile);
    gProfileCount = 1;
    if (findNewest) gProfileNewest = 0;
    if (!PlayerProfileUseFolder()) return;

    char pattern[QK_FILE_PATH_SIZE];
    if (!PlayerPath("*.bpd", pattern)) return;
    WIN32_FIND_DATAA entry;
    HANDLE_FIND find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_FIND) return;
    uint64_t newestTime = 0;
    do {
        const char *name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The guest's name is never a profile's; a name too long for the
        // list, or one that would name another folder, is not this game's.
        if (strcasecmp(name, kGuestFile) == 0) continue;
        if (std::strlen(name) >= PROFILE_FILE_NAME_SIZE || std::strchr(name, '\\')) continue;
        QKMemoryHandle handle = QK_MEMORY_NONE;
        if (ReadPlayerFile(name, PROFILE_FILE_MAX_BYTES, &handle) != READ_OK) continue;
        const uint8_t *file = static_cast<const uint8_t *>(QKMemoryGetPointer(handle));
        char error[300];
        bool accept = PlayerProfileCheckFile(file, QKMemoryGetSize(handle), name, error, sizeof(error));
        if (!accept) QKDebugPrint("%s", error);
        // Only a first chunk of version 6 or more holds the list's record as it is.
        if (accept && GetU16(file + PROFILE_HEADER_BYTES + 2) < 6) {
            QKDebugPrint("PlayerProfile: \"%s\" is not listed: its first chunk is older than version 6.", name);
            accept = false;
        }
        if (accept) {
            std::memcpy(&gProfileList[gProfileCount], file + PROFILE_HEADER_BYTES + PROFILE_CHUNK_HEADER_BYTES,
                        sizeof(PlayerProfileRecord));
            std::memcpy(gProfileFiles[gProfileCount], name, std::strlen(name) + 1);
            if (findNewest && entry.ftLastWriteTime > newestTime) {
                newestTime = entry.ftLastWriteTime;
                gProfileNewest = gProfileCount;
            }
            gProfileCount++;
        }
        QKMemoryFree(handle);
    } while (gProfileCount < PROFILE_MAX_ENTRIES && FindNextFileA(find, &entry));
    FindClose(find);
}

uint32_t PlayerProfileNameExists(const char *name)
{
    for (uint32_t i = 0; i < gProfileCount; i++) {
        if (std::strncmp(gProfileList[i].name, name, PROFILE_NAME_SIZE) == 0) {
            gProfileError = PROFILE_ERROR_NAME_TAKEN;
            return 1;
        }
    }
    return 0;
}

uint32_t PlayerProfileIsCurrent(uint32_t n)
{
    return n < gProfileCount && strcasecmp(gProfileFiles[n], gProfileFileName) == 0;
}

uint32_t PlayerProfileDelete(uint32_t n)
{
    if (n == 0 || n >= gProfileCount || !PlayerProfileUseFolder()) return 0;
    const char *name = gProfileFiles[n];
    char path[QK_FILE_PATH_SIZE];
    if (!PlayerPath(name, path) || !DeleteFileA(path)) {
        QKDebugPrint("PlayerProfile: \"%s\" cannot be deleted (error %u).", name, GetLastError());
        return 0;
    }
    for (uint32_t kind = 2; kind <= 8; kind *= 2) {
        char companion[QK_FILE_NAME_SIZE];
        CompanionName(companion, name, kind);
        DeletePlayerFile(companion);
    }
    return 1;
}

int32_t PlayerFreeDiskKB()
{
    uint64_t bytes = 0;
    if (!PlayerProfileUseFolder() || !GetDiskFreeSpaceExA(sFolder, &bytes)) return -475;
    if (bytes > 0x7fffffffu) return 0x7fffffff;
    return int32_t(bytes / 1024) - 475;
}

// ---- saving

static uint32_t ChunkLength(uint32_t dataSize) { return (PROFILE_CHUNK_HEADER_BYTES + dataSize + 15u) & ~15u; }

static uint8_t *PutChunk(uint8_t *p, uint32_t type, uint32_t version, const void *data, uint32_t size)
{
    uint32_t length = ChunkLength(size);
    std::memset(p, 0, length);
    PutU16(p, type);
    PutU16(p + 2, version);
    PutU32(p + 4, length);
    std::memcpy(p + PROFILE_CHUNK_HEADER_BYTES, data, size);
    return p + length;
}

// The whole file of the current profile in a new handle.
static QKMemoryHandle BuildFile()
{
    uint32_t size = PROFILE_HEADER_BYTES + gTrackSetupCount * ChunkLength(sizeof(ProfileTrackRecord));
    for (const ProfileBlock &block : kBlocks) size += ChunkLength(block.size);
    QKMemoryHandle handle = QKMemoryAlloc(size, 0);
    uint8_t *p = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    SeasonTag(p);
    PutU32(p + 4, PROFILE_FILE_VERSION);
    PutU32(p + 8, PROFILE_FIXED_CHUNKS + gTrackSetupCount);
    PutU32(p + 12, 0);
    p += PROFILE_HEADER_BYTES;
    for (uint32_t type = 0; type < PROFILE_FIXED_CHUNKS; type++)
        p = PutChunk(p, type, kBlocks[type].version, BlockBytes(&gProfile, type), kBlocks[type].size);
    for (uint32_t i = 0; i < gTrackSetupCount; i++)
        p = PutChunk(p, TRACK_CHUNK, TRACK_CHUNK_VERSION, &gProfile.tracks[i], sizeof(ProfileTrackRecord));
    return handle;
}

// The active world's snapshot behind the qualifying table.
static QKMemoryHandle SnapshotSession()
{
    QKWorld *was = gQKCurrentWorld;
    if (was != gActiveWorld) QKGameObjectSelectWorld(gActiveWorld);
    QKMemoryHandle handle = QKGameObjectSnapshot(PROFILE_QUALIFY_BYTES);
    if (was && was != gActiveWorld) QKGameObjectSelectWorld(was);
    std::memcpy(QKMemoryGetPointer(handle), gQualifyTable, PROFILE_QUALIFY_BYTES);
    return handle;
}

static uint16_t LeaderLap() { return uint16_t(CarGetLapsRounded(RunningOrderGetCar(0)) + 1); }

// Writes the profile's files: the saved session first, so that no file
// names a session it does not have; for a new profile its empty saved
// sessions, then the profile itself.
static bool WriteFiles(const char *fileName, bool isNew, uint32_t kind)
{
    char folder[QK_FILE_PATH_SIZE];
    if (!PlayerPath("", folder) || !Win32CreateDirectories(folder)) {
        QKDebugPrint("PlayerProfile: Cannot make the folder \"%s\" (error %u).", folder, GetLastError());
        return false;
    }
    char companion[QK_FILE_NAME_SIZE];
    uint32_t made = 0;                       // kinds of the new profile's companions written
    bool ok = true;
    if (isNew) {
        for (uint32_t k = 2; ok && k <= 8; k *= 2) {
            if (k == kind) continue;
            CompanionName(companion, fileName, k);
            ok = WritePlayerFile(companion, 0, PROFILE_COMPANION_BYTES);
            if (ok) made |= k;
        }
    }
    if (ok && kind) {
        QKMemoryHandle session = SnapshotSession();
        CompanionName(companion, fileName, kind);
        ok = WritePlayerFile(companion, session, 0);
        if (ok && isNew) made |= kind;
        QKMemoryFree(session);
    }
    if (ok) {
        QKMemoryHandle file = BuildFile();
        ok = WritePlayerFile(fileName, file, 0);
        QKMemoryFree(file);
    }
    if (!ok) {
        // A new profile that could not be made leaves nothing behind.
        for (uint32_t k = 2; k <= 8; k *= 2) {
            if (!(made & k)) continue;
            CompanionName(companion, fileName, k);
            DeletePlayerFile(companion);
        }
    }
    return ok;
}

uint32_t PlayerProfileSave(uint32_t kind)
{
    const PlayerProfileBlocks before = gProfile;
    const uint32_t trackCountBefore = gTrackSetupCount;

    FrontEndApplyRewards();
    PlayerProfileRecord &record = gProfile.record;
    if (gSeasonMode && gCurrentEvent < gSeason.eventCount) {
        record.marks |= PROFILE_MARK_SEASON;
        record.seasonEvent = uint8_t(gCurrentEvent);
    }
    if (kind == 2) {
        record.practiceLap = LeaderLap();
        record.practiceLaps = uint16_t(gRaceLaps);
    } else if (kind == 4) {
        record.qualifyTrack = uint8_t(gChosenTrackRecord);
        record.qualifyVariant = uint8_t(gTrackVariant);
        record.qualifyLap = LeaderLap();
        record.qualifyLaps = uint16_t(gRaceLaps);
    } else if (kind == 8) {
        record.raceLap = LeaderLap();
        record.raceLaps = uint16_t(gRaceLaps);
    }
    record.marks |= uint8_t(kind);
    FrontEndGatherOptions();
    std::memcpy(gProfile.menuOptions, gMenuOptions, sizeof(gProfile.menuOptions));

    const bool isNew = !gProfileOnDisk;
    char fileName[PROFILE_FILE_NAME_SIZE];
    bool ok = PlayerProfileUseFolder() != 0;
    if (ok && isNew) {
        ok = PlayerProfileMakeFileName(record.name, fileName, sizeof(fileName)) != 0;
        // The guest's file name is taken, in any letter case.
        if (ok && (strcasecmp(fileName, kGuestFile) == 0 || PlayerFileExists(fileName))) {
            gProfileError = PROFILE_ERROR_NAME_TAKEN;
            ok = false;
        }
    } else if (ok) {
        std::snprintf(fileName, sizeof(fileName), "%s", gProfileFileName);
    }
    if (ok) ok = WriteFiles(fileName, isNew, kind);
    if (!ok) {
        gProfile = before;
        gTrackSetupCount = trackCountBefore;
        return 0;
    }
    if (isNew) std::snprintf(gProfileFileName, sizeof(gProfileFileName), "%s", fileName);
    else if (gProfileIndex < gProfileCount) gProfileList[gProfileIndex] = record;
    gProfileOnDisk = 1;
    gFrontEndProfileFlags &= ~FRONTEND_PROFILE_STATS_CHANGED;
    return 1;
}

// ---- saved sessions

static bool CompanionSound(const uint8_t *data, uint32_t size)
{
    char why[96];
    if (size >= PROFILE_QUALIFY_BYTES &&
        QualifyCheckRecords(data, PROFILE_QUALIFY_BYTES / sizeof(QualifyRecord), why, sizeof why) != 0) {
        QKDebugPrint("Saved session: %s.", why);
        return false;
    }
    return size >= PROFILE_QUALIFY_BYTES &&
           QKGameObjectCheckStream(data + PROFILE_QUALIFY_BYTES, size - PROFILE_QUALIFY_BYTES) == 0;
}

QKMemoryHandle PlayerProfileLoadCompanion(uint32_t kind)
{
    char name[QK_FILE_NAME_SIZE];
    CompanionName(name, gProfileFileName, kind);
    QKMemoryHandle handle = QK_MEMORY_NONE;
    if (!PlayerProfileUseFolder() ||
        ReadPlayerFile(name, PROFILE_QUALIFY_BYTES + QKSNAPSHOT_BUFFER_SIZE, &handle) != READ_OK)
        return QK_MEMORY_NONE;
    if (!CompanionSound(static_cast<const uint8_t *>(QKMemoryGetPointer(handle)), QKMemoryGetSize(handle))) {
        QKDebugPrint("PlayerProfile: Saved session \"%s\" refused: %u bytes, no sound snapshot behind the "
                     "qualifying table.", name, QKMemoryGetSize(handle));
        QKMemoryFree(handle);
        return QK_MEMORY_NONE;
    }
    return handle;
}

static void DrawUntilLoaded()
{
    do {
        MainFrame();
    } while (QK3DModelsPending());
}

uint32_t PlayerResumeSavedSession()
{
    QKMemoryHandle data = gSavedSessionData;
    if (data == QK_MEMORY_NONE ||
        !CompanionSound(static_cast<const uint8_t *>(QKMemoryGetPointer(data)), QKMemoryGetSize(data))) {
        QKDebugPrint("PlayerProfile: No sound saved session to resume.");
        return 0;
    }
    MainReleaseCarResources();
    SessionSetMusic(0);

    if (gCurrentTrackRecord) {
        std::snprintf(gTrackName, sizeof(gTrackName), "%s", SeasonText(gCurrentTrackRecord->texts[1]));
        gTrackVariant = gCurrentTrackRecord->variant;
    }
    gLoadingDepth++;
    SessionLoadTrack(gTrackVariant);
    SetupSetWingScales();

    gReplayState |= 1;
    char bank[32];
    std::snprintf(bank, sizeof(bank), "Sound\\PitRad%c",
                  gLanguageLetters[LANGUAGE_LETTERS_AUDIO][gLanguage < LANGUAGE_COUNT ? gLanguage : 0]);
    SpeechLoadBank(bank);
    DrawUntilLoaded();
    gLoadingDepth--;

    std::memcpy(gQualifyTable, QKMemoryGetPointer(data), PROFILE_QUALIFY_BYTES);

    QKWorld *world = &gGameWorld;
    QKGameObjectSelectWorld(world);
    world->runDepth++;
    world->createDepth++;
    gReplayRestoring = 1;
    int32_t restored = QKGameObjectRestoreFromHandle(data, PROFILE_QUALIFY_BYTES);
    DrawUntilLoaded();
    QKTimerSetTime(&world->clock, world->clock.current);
    QKTimerResync(&world->clock);
    world->runDepth--;
    world->createDepth--;
    gReplayRestoring = 0;
    QKMemoryFree(data);
    gSavedSessionData = QK_MEMORY_NONE;
    if (restored != 0) {
        QKDebugPrint("PlayerProfile: The saved session's world was refused.");
        return 0;
    }

    SessionSetupViews();
    SplitScreenApplyHudLayout(gHudLayout);
    SplitScreenTargetCars();
    SplitScreenSetCameraMode(19);
    gFrontEndRequest = 4;
    gMenuMode = 4;
    gRaceObjectsCreated = 1;
    gHideHud = 0;
    gLocalPlayerSlot[0] = gPlayerDriver;
    SessionSetMusic(2);
    return 1;
}
