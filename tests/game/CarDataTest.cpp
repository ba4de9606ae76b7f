// Car data: the writer's bytes at the file layout's offsets, loading and
// sharing through the season's car list, the version-12 upgrade, set-up
// arithmetic, set-up installation and bad files refused by field.
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/FileBytes.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// A car data file is held as raw bytes, so a test can check offsets, cut the file short or
// overwrite one word before writing it out.
typedef std::vector<uint8_t> Bytes;

// Reads the 32-bit word with GetU32 and copies its bits into a float, so exact values can be
// compared. memcpy does this without breaking the aliasing rules, which a pointer cast would.
float F32At(const Bytes &b, size_t at)
{
    const uint32_t u = GetU32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A data root of its own with a season whose car list the test chooses and
// the car files it writes.
class CarDataTest : public GameDataRoot {
protected:
    // The root folder takes the running test's name, so tests don't share files. It is emptied
    // first in case an earlier run stopped before its TearDown.
    void SetUp() override
    {
        GameDataRoot::SetUp();
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(testing::TempDir()) / (std::string("cardata_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        UseRoot(mRoot.string());
        CarModelEngineUp();
        gLanguage = 0;
    }
    // The two counts are checked before anything is freed or shut down, because they are meant to
    // show what the test itself left loaded. A test that keeps one reference too many fails here,
    // not at its own last line.
    void TearDown() override
    {
        EXPECT_EQ(CarDataRecordsInUse(), 0u) << "every test releases what it loads";
        EXPECT_EQ(CarModelLoadedCount(), 0u);
        SeasonFreeBlock();
        LanguageFree();
        CarModelEngineDown();
        GameDataRoot::TearDown();
        fs::remove_all(mRoot);
    }
    // The season's car list: one entry per {folder, file}.
    void Cars(const std::vector<std::pair<std::string, std::string>> &cars)
    {
        SeasonFile season = SeasonDemo('A');
        season.cars.clear();
        for (const auto &c : cars) season.cars.push_back({c.first, c.second, c.second, 0});
        const Bytes block = SeasonWriteBlock(season).bytes;
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(block.size()), 0);
        std::memcpy(QKMemoryGetPointer(handle), block.data(), block.size());
        char error[256] = "";
        ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\Test_A.bsd", SeasonDemoTextureCount(), error,
                                       sizeof(error)))
            << error;
    }
    // The car data file and, beside it, the demo race car's model.
    void Write(const std::string &folder, const std::string &file, const Bytes &bytes)
    {
        ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/" + folder + "/" + file + ".bcd", bytes));
        ASSERT_TRUE(CarModelWrite(mRoot.string(), folder, file, CarModelDemoRacer()));
    }
    fs::path mRoot;
};

const float kRacerFront = 2900.0f, kRacerRear = 3293.0f;   // the demo race car's wheels

// ------------------------------------------------------------------ layout

TEST_F(CarDataTest, TheWriterPutsEveryFieldAtItsOffsetAndItReadsBack)
{
    const CarDataDescription racer = CarDataDemoRacer();
    const Bytes v13 = CarDataWriteVersion13(racer).bytes;
    // 1408 is a 0x100-byte header plus three blocks of 96 floats: 256 + 3 x 384. The blocks
    // therefore start at 0x100, 0x280 and 0x400.
    ASSERT_EQ(v13.size(), 1408u);
    EXPECT_EQ(GetU32(v13, 0x004), 13u);
    EXPECT_EQ(GetU32(v13, 0x03c), 2u) << "livery count";
    // Livery ids are 16 bits wide, two to a word, so the low half of the word at 0x040 is the
    // first id and the high half the second.
    EXPECT_EQ(GetU32(v13, 0x040) & 0xffff, 0u);
    EXPECT_EQ(GetU32(v13, 0x040) >> 16, 1u);
    EXPECT_EQ(GetU32(v13, 0x080) & 0xffff, 2u) << "first trim id";
    EXPECT_EQ(GetU32(v13, 0x0c0), 4u) << "writable texture";
    EXPECT_EQ(F32At(v13, 0x0c4), 0.1f) << "nearest LOD distance";
    EXPECT_EQ(F32At(v13, 0x0c4 + 9 * 4), 6.0f);
    EXPECT_EQ(F32At(v13, 0x100 + 1 * 4), 40000.0f) << "block 0 spring rate";
    EXPECT_EQ(F32At(v13, 0x280 + 7 * 4), -1.0f) << "block 1 front wing";
    EXPECT_EQ(F32At(v13, 0x400 + 39 * 4), 8.0f) << "gear count";
    EXPECT_EQ(F32At(v13, 0x400 + 50 * 4), 5.0f) << "final drive";
    EXPECT_EQ(F32At(v13, 0x400 + 72 * 4), 14500.0f) << "rev limit";
    EXPECT_EQ(F32At(v13, 0x280 + 42 * 4), 2.9f) << "block 1 first gear";

    const Bytes v12 = CarDataWriteVersion12(racer).bytes;
    // Version 12 has shorter blocks of 84 floats starting at 0x0e0, 0x230 and 0x380: 224 + 3 x 336
    // = 1232. Value 83 is therefore the last one a block can hold.
    ASSERT_EQ(v12.size(), 1232u);
    EXPECT_EQ(GetU32(v12, 0x004), 12u);
    EXPECT_EQ(GetU32(v12, 0x0c0), 4u);
    // Version 12 stores values already converted, while version 13 stores them unconverted. A ride
    // height of 0.02 is written here as 200, and the spring rate of 120000 below as 48, the same
    // results that loading a version 13 file gives.
    EXPECT_EQ(F32At(v12, 0x0e0 + 3 * 4), 0.02f * 10000.0f) << "ride height stored in length units";
    EXPECT_EQ(F32At(v12, 0x230 + 1 * 4), 120000.0f * 0.0001f * 4.0f) << "block 1 spring stored internal";
    EXPECT_EQ(F32At(v12, 0x380 + 39 * 4), 8.0f);
    EXPECT_EQ(F32At(v12, 0x380 + 83 * 4), racer.blocks[2][83]);

    // The demo files as the demo season's car list names them.
    Cars({{"Racer", "Racer"}, {"Pace", "Pace"}});
    Write("Racer", "Racer", v13);
    CarDataRecord *r = CarDataLoad(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->folder, "Racer");
    EXPECT_STREQ(r->file, "Racer");
    EXPECT_EQ(r->data.liveryCount, 2u);
    EXPECT_EQ(r->data.trimIds[1], 3u);
    EXPECT_EQ(r->model.liveryCount, 2u);
    EXPECT_EQ(r->model.liveryIds, r->data.liveryIds);
    EXPECT_EQ(r->model.writableTexture, 4);
    EXPECT_EQ(r->model.lodDistances, r->data.lodDistances) << "the model draws by the file's LOD distances";
    EXPECT_EQ(r->model.lodDistances[3], 0.9f);
    EXPECT_EQ(r->model.shadowCorners[0].y, 200.0f)
        << "the shadow lies at the largest ride height (800, internal) above the body's lowest point (-600)";
    // From here the values are the loaded record's, after conversion. A spring rate of 80000 in
    // the file becomes 80000 x 0.0004 = 32, and block 1's 120000 becomes 48.
    const float *b0 = r->data.blocks[0].v, *b1 = r->data.blocks[1].v, *b2 = r->data.blocks[2].v;
    EXPECT_FLOAT_EQ(b2[1], 32.0f) << "spring x 0.0004";
    EXPECT_FLOAT_EQ(b1[13], 48.0f);
    EXPECT_FLOAT_EQ(b2[2], 8.0f) << "x 4";
    EXPECT_FLOAT_EQ(b0[15], 200.0f) << "ride height x 10000";
    EXPECT_FLOAT_EQ(b2[29], 3000.0f) << "reference point x 10000";
    EXPECT_EQ(b2[31], 1.0f) << "w unchanged";
    EXPECT_FLOAT_EQ(b2[38], 128000000.0f) << "brake torque x 40000";
    // A nonzero reverse factor must survive loading, since a zero there is treated as not given
    // and is filled from first gear's factor.
    EXPECT_EQ(b2[76], 0.5f) << "a reverse factor of its own is kept";
    EXPECT_EQ(b2[34], 1.0f);
    CarDataRelease(r);
}

// What a version-12 file cannot hold, as its upgrade fills it.
void Version12Defaults(CarDataDescription *car)
{
    const float lod[10] = {0.075f, 0.2f, 0.5f, 0.75f, 1.25f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
    std::memcpy(car->lodDistances, lod, sizeof(lod));
    float *b0 = car->blocks[0], *b1 = car->blocks[1], *b2 = car->blocks[2];
    b0[0] = b0[1] = 0.0f;
    // These are front axle positions; the rear axle's matching values lie 12 further on. For
    // example value 7 and value 19 both get -3 in block 0, 1 in block 1 and 0 in block 2.
    const uint32_t axle[4] = {7, 9, 10, 11};
    const float at0[4] = {-3.0f, -0.1f, -10.0f, -10.0f}, at1[4] = {1.0f, 0.1f, 10.0f, 10.0f};
    for (uint32_t i = 0; i < 4; i++) {
        b0[axle[i]] = b0[axle[i] + 12] = at0[i];
        b1[axle[i]] = b1[axle[i] + 12] = at1[i];
        b2[axle[i]] = b2[axle[i] + 12] = 0.0f;
    }
    b0[37] = 0.0f, b1[37] = 1.0f, b2[37] = 0.3f;
    // One factor per gear index, starting at value 76: index 0 is reverse, 1 neutral and 2 first
    // gear. So value 76 gets 0.5 and value 78 gets 0.6 in block 2.
    const float factors[10] = {0.5f, 1.0f, 0.6f, 0.7f, 0.8f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
    for (uint32_t k = 76; k <= 85; k++) b0[k] = 0.0f, b2[k] = factors[k - 76];
    // Runs two values past the gear factors, so block 1 also gets 1 at 86 and 87. Blocks 0 and 2
    // have those two set separately.
    for (uint32_t k = 76; k <= 87; k++) b1[k] = 1.0f;
    b0[86] = -3.0f, b0[87] = 0.0f, b0[88] = 0.0f;
    b1[88] = 5.0f;
    b2[86] = 0.0f, b2[87] = 0.5f, b2[88] = 1.8f;
    for (float *b : {b0, b1, b2})
        for (uint32_t k = 89; k < 96; k++) b[k] = 0.0f;
}

// Loads one car from both versions and compares the records value by value. The two entries share
// a folder but differ in file name, so they must come back as two records.
TEST_F(CarDataTest, AVersion12FileGivesTheRecordOfItsVersion13Twin)
{
    CarDataDescription car = CarDataDemoRacer();
    // Value 84 lies past a version 12 block's last value, 83. Version12Defaults must run after
    // this line, as it puts the expected 0 back; the 7 stays in the other description to show that
    // it does not reach the loaded record.
    car.blocks[0][84] = 7.0f;   // beyond what version 12 holds
    Version12Defaults(&car);
    Cars({{"Twin", "New"}, {"Twin", "Old"}});
    Write("Twin", "New", CarDataWriteVersion13(car).bytes);
    CarDataDescription old = CarDataDemoRacer();
    old.blocks[0][84] = 7.0f;
    Write("Twin", "Old", CarDataWriteVersion12(old).bytes);

    CarDataRecord *a = CarDataLoad(0), *b = CarDataLoad(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    // 0xc4 bytes are 49 words and include the version word, so the upgraded record must also call
    // itself version 13.
    EXPECT_EQ(std::memcmp(&a->data, &b->data, 0xc4), 0) << "header words 0 to 48";
    EXPECT_EQ(b->data.version, 13u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(a->data.lodDistances[i], b->data.lodDistances[i]) << i;
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(b->data.words59[i], 0u);
    for (uint32_t block = 0; block < 3; block++)
        for (uint32_t k = 0; k < 96; k++)
            EXPECT_FLOAT_EQ(a->data.blocks[block].v[k], b->data.blocks[block].v[k]) << block << " " << k;
    // The demo racer's own rate here is 40000, so a zero shows that the upgrade replaced a value
    // the old file did hold.
    EXPECT_EQ(b->data.blocks[0].v[1], 0.0f) << "the upgrade clears block 0's front spring";
    EXPECT_EQ(b->data.blocks[2].v[88], 1.8f);
    CarDataRelease(a);
    CarDataRelease(b);
}

// ------------------------------------------------------------------ the pool

TEST_F(CarDataTest, RecordsAreSharedByNameCountedAndTenAtMost)
{
    std::vector<std::pair<std::string, std::string>> cars;
    // Eleven different cars are one more than the pool holds, so entry 10 is the one that finds it
    // full.
    for (int i = 0; i < 11; i++) cars.push_back({"F" + std::to_string(i), "C" + std::to_string(i)});
    cars.push_back({"F0", "C0"});   // entry 11 names entry 0's car again
    cars.push_back({"F0", "C1"});   // same folder, another file
    Cars(cars);
    const Bytes racer = CarDataWriteVersion13(CarDataDemoRacer()).bytes;
    for (int i = 0; i < 11; i++) Write("F" + std::to_string(i), "C" + std::to_string(i), racer);
    Write("F0", "C1", racer);

    CarDataRecord *first = CarDataLoad(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CarDataLoad(0), first);
    EXPECT_EQ(CarDataLoad(11), first) << "the same names share the record";
    // Three loads have succeeded so far: entry 0 twice and entry 11 once. All three must count,
    // although only one model was loaded.
    EXPECT_EQ(first->references, 3u);
    EXPECT_EQ(CarModelLoadedCount(), 1u);
    EXPECT_EQ(CarDataFind(11), first);
    EXPECT_EQ(first->references, 3u) << "find takes no reference";
    CarDataRelease(first);
    CarDataRelease(first);
    EXPECT_EQ(first->references, 1u);
    EXPECT_NE(first->model.model, nullptr) << "one reference keeps the model";
    CarDataRelease(first);
    // The record is read after its last release, so its storage has to outlast the count. What the
    // last release takes away is the model, and with it the record's place in a search by name.
    EXPECT_EQ(first->model.model, nullptr) << "the last release frees the model";
    EXPECT_EQ(CarModelLoadedCount(), 0u);
    EXPECT_EQ(CarDataFind(0), nullptr);

    CarDataRecord *held[10];
    for (uint32_t i = 0; i < 10; i++) {
        held[i] = CarDataLoad(i);
        ASSERT_NE(held[i], nullptr) << i;
        EXPECT_EQ(held[i]->references, 1u);
        // All these cars use the same model contents, so the larger rear radius of the cars at 6
        // to 9 does not come from the model file.
        EXPECT_EQ(held[i]->model.rearWheelRadius, i >= 6 && i <= 9 ? 3557.0f : kRacerRear) << i;
        EXPECT_EQ(held[i]->model.frontWheelRadius, kRacerFront) << i;
    }
    EXPECT_EQ(CarDataLoad(10), nullptr) << "an eleventh car gets none";
    // Entry 12 has the folder of a loaded car but another file name. It needs a record of its own,
    // which shows that both names make up the key.
    EXPECT_EQ(CarDataLoad(12), nullptr) << "nor does another file of a loaded folder";
    EXPECT_EQ(CarDataLoad(11), held[0]) << "a loaded car is still shared";
    // Gives back only the reference taken by loading entry 11 just above. The first reference to
    // this record is released in the loop at the end.
    CarDataRelease(held[0]);
    EXPECT_EQ(CarDataLoad(99), nullptr) << "no such entry";
    // Frees one place in the full pool, so the next load can only land in this record.
    CarDataRelease(held[3]);
    CarDataRecord *eleventh = CarDataLoad(10);
    ASSERT_NE(eleventh, nullptr);
    EXPECT_EQ(eleventh, held[3]) << "the freed record is reused";
    EXPECT_STREQ(eleventh->file, "C10");
    EXPECT_EQ(eleventh->model.rearWheelRadius, kRacerRear);
    CarDataRelease(eleventh);
    for (uint32_t i = 0; i < 10; i++)
        if (i != 3) CarDataRelease(held[i]);
    // Releasing null must be accepted and leave the counts alone; TearDown then checks that they
    // are still zero.
    CarDataRelease(nullptr);
}

TEST_F(CarDataTest, ACarWhoseModelIsRefusedTakesNoRecord)
{
    Cars({{"Racer", "Racer"}});
    Write("Racer", "Racer", CarDataWriteVersion13(CarDataDemoRacer()).bytes);
    MeshTreeWriterTree tree = CarModelTree(CarModelDemoRacer());
    // Write has already put a good model in place; this renames one body and the next line writes
    // the tree over that file. The data file stays good, so the refusal comes from the model and
    // after the data has been accepted.
    tree.root.children[1].name = "body_lodx";
    ASSERT_TRUE(DataGenWriteFile(mRoot.string(), "Cars/Racer/m1/Racer.mtm", MeshTreeWriteImage(tree)));
    // With Ignore the fatal error is recorded and the code carries on, so the test also covers the
    // path on which CarDataLoad must clean up and return null.
    FatalCapture capture(FatalCapture::Ignore);
    EXPECT_EQ(CarDataLoad(0), nullptr);
    ASSERT_EQ(capture.Caught().size(), 1u);
    EXPECT_NE(capture.LastMessage().find("\"Cars\\Racer\\m1\\Racer.mtm\": there is no LOD body 1"), std::string::npos)
        << capture.LastMessage();
    EXPECT_EQ(CarDataRecordsInUse(), 0u);
    EXPECT_EQ(CarDataFind(0), nullptr);
    // No model may be left on the active list either, so a refused load has to undo whatever it
    // had started.
    EXPECT_EQ(gQKModelsActive.head, nullptr);
}

// A reverse factor of 0 (value 76) is replaced by half of value 78 in the same block: 0.6 gives
// 0.3 in block 2 and 1.0 gives 0.5 in block 1. Block 0's first gear factor is 0, so its reverse
// factor stays 0.
TEST_F(CarDataTest, AReverseFactorOfZeroIsHalfOfFirstGearsInEveryBlock)
{
    Cars({{"Pace", "Pace"}});
    Write("Pace", "Pace", CarDataWriteVersion13(CarDataDemoPace()).bytes);
    CarDataRecord *r = CarDataLoad(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data.blocks[2].v[76], 0.3f);
    EXPECT_EQ(r->data.blocks[1].v[76], 0.5f);
    EXPECT_EQ(r->data.blocks[0].v[76], 0.0f);
    EXPECT_EQ(r->data.blocks[2].v[78], 0.6f) << "first gear's own factor stays";
    EXPECT_EQ(r->model.writableTexture, -1);
    CarDataRelease(r);
}

// ------------------------------------------------------------------ set-ups

class CarSetupTest : public CarDataTest {
protected:
    // The car record points into the loaded record's block 2, so the reference taken here is held
    // until TearDown.
    void SetUp() override
    {
        CarDataTest::SetUp();
        Cars({{"Racer", "Racer"}});
        Write("Racer", "Racer", CarDataWriteVersion13(CarDataDemoRacer()).bytes);
        mRecord = CarDataLoad(0);
        ASSERT_NE(mRecord, nullptr);
        mCar = CarRecord{};
        mCar.carData = mRecord;
        mCar.setupBlock = &mRecord->data.blocks[2];
        // Gear indices count reverse as 0 and neutral as 1, so 3 is second gear.
        mCar.gear = 3;
        // Wheels 0 and 1 are the front pair and 2 and 3 the rear. The axles lie 15000 ahead of and
        // 12000 behind the origin, and these distances decide how the weight is shared in the ride
        // height test.
        const QKVector mounts[4] = {{-7000, 0, 15000, 0}, {7000, 0, 15000, 0}, {-7500, 0, -12000, 0}, {7500, 0, -12000, 0}};
        for (uint32_t w = 0; w < 4; w++) mCar.wheelMount[w] = mounts[w];
    }
    // The record goes back before the base TearDown, which expects none in use.
    void TearDown() override
    {
        CarDataRelease(mRecord);
        CarDataTest::TearDown();
    }
    CarDataRecord *mRecord = nullptr;
    CarRecord mCar;
};

const float kDegree = 0.017453292f;

TEST_F(CarSetupTest, GearAndWingSettingsRunFromBlockOneToBlockZero)
{
    const float block1[6] = {2.9f, 2.1f, 1.7f, 1.45f, 1.28f, 1.15f};
    const float block0[6] = {2.4f, 1.8f, 1.45f, 1.25f, 1.1f, 1.0f};
    // Gears 2 to 7 are the six forward gears. Speed to setting must undo setting to speed, and the
    // 1.4 shows that neither direction stops at setting 1.
    for (uint32_t g = 2; g < 8; g++) {
        EXPECT_FLOAT_EQ(CarDataGearRatio(mRecord, g, 0.0f), block1[g - 2]) << g;
        EXPECT_FLOAT_EQ(CarDataGearRatio(mRecord, g, 1.0f), block0[g - 2]) << g;
        for (float t : {0.0f, 0.3f, 0.75f, 1.0f, 1.4f})
            EXPECT_NEAR(CarDataGearSettingForSpeed(mRecord, g, CarDataGearTopSpeed(mRecord, g, t)), t, 1e-5f)
                << g << " " << t;
    }
    // Top speed falls as the ratio rises and scales with the rev limit. The ratios here are 1.0
    // and, on the next line, 2.9, and 231.4665 / 79.8160 is likewise 2.9; both speeds are then
    // scaled by 14500 / 15000.
    EXPECT_NEAR(CarDataGearTopSpeed(mRecord, 7, 1.0f), 231.4665f * 14500.0f / 15000.0f, 0.001f);
    EXPECT_NEAR(CarDataGearTopSpeed(mRecord, 2, 0.0f), 79.8160f * 14500.0f / 15000.0f, 0.001f);
    EXPECT_EQ(CarDataGearRatio(mRecord, 1, 0.5f), 0.0f) << "neutral has no ratio";
    EXPECT_EQ(CarDataGearSettingForSpeed(mRecord, 1, 100.0f), 0.0f) << "a ratio of 0 gives setting 0";
    // CarDataInv gives the place of the third value between the first two: (3 - 2) / (4 - 2) =
    // 0.5. Equal ends would divide by zero, so they give 0.5. Values outside the range are not
    // clamped, hence 1.5 for 5.
    EXPECT_EQ(CarDataInv(2.0f, 2.0f, 7.0f), 0.5f);
    EXPECT_EQ(CarDataInv(2.0f, 4.0f, 3.0f), 0.5f);
    EXPECT_EQ(CarDataInv(2.0f, 4.0f, 5.0f), 1.5f);
    EXPECT_FLOAT_EQ(CarDataSetupValue(mRecord, 0.25f), -0.5f) << "front toe";
    EXPECT_FLOAT_EQ(CarDataAxleSetupValue(mRecord, 1, 0.5f), -2.0f) << "front camber";
    EXPECT_FLOAT_EQ(CarDataAxleSetupValue(mRecord, 2, 0.5f), -1.5f) << "rear camber";

    CarSetup setup{};
    for (float &v : setup.v) v = 0.5f;
    // Slots 32 and 33 hold the wing settings. The front wing runs from -1 to -0.25, so setting
    // 0.25 gives -1 + 0.25 x 0.75 = -0.8125. meanWing averages the two settings, not the wing
    // values: (0.25 + 0.75) / 2 = 0.5.
    const struct {
        float front, rear, frontWing, rearWing, meanWing;
    } cases[] = {{0.0f, 0.0f, -1.0f, -1.5f, 0.0f}, {1.0f, 1.0f, -0.25f, -0.5f, 1.0f}, {0.0f, 1.0f, -1.0f, -0.5f, 0.5f},
                 {0.25f, 0.75f, -0.8125f, -0.75f, 0.5f}};
    for (const auto &c : cases) {
        setup.v[32] = c.front, setup.v[33] = c.rear;
        CarApplySetup(&mCar, &setup, false);
        EXPECT_FLOAT_EQ(mCar.frontWing, c.frontWing) << c.front;
        EXPECT_FLOAT_EQ(mCar.rearWing, c.rearWing) << c.rear;
        EXPECT_FLOAT_EQ(mCar.meanWing, c.meanWing) << c.front << " " << c.rear;
    }
}

// The default set-up is found backwards: each block 2 value is turned into the setting that
// produces it, so applying those settings must give block 2 again.
TEST_F(CarSetupTest, TheDefaultSetupGivesBlockTwo)
{
    CarApplySetup(&mCar, nullptr, true);
    EXPECT_EQ(mCar.activeSetup, &mCar.setup);
    // The engaged gear is selected again with the set-up's ratio: block 2's
    // 1.95 for second gear times the final drive.
    EXPECT_EQ(mCar.gear, 3);
    EXPECT_EQ(mCar.requestedGear, 3);
    EXPECT_NEAR(mCar.gearRatio, 1.95f * mRecord->data.blocks[2].v[50], 1e-4f);
    // A set-up has eight slots per wheel, then the two wings at 32 and 33, then one slot per gear
    // index from 34. First gear, index 2, is therefore slot 36.
    const float *s = mCar.setup.v;
    for (uint32_t w = 0; w < 4; w++) {
        // Springs run the other way from gears: setting 0 is block 0's 16 and setting 1 is block
        // 1's 48, so block 2's 32 is setting 0.5.
        EXPECT_FLOAT_EQ(mCar.springRate[w], 32.0f) << w;
        EXPECT_FLOAT_EQ(mCar.bumpDamping[w], 5000.0f) << w;
        EXPECT_FLOAT_EQ(mCar.reboundDamping[w], 6000.0f) << w;
        EXPECT_EQ(mCar.tyrePressure[w], 30.0f);
        EXPECT_FLOAT_EQ(s[8 * w + 1], 0.05f) << "ride height in metres";
        EXPECT_EQ(s[8 * w + 7], 1.0f);
        EXPECT_EQ(mCar.wheelMaxRide[w], 800.0f);
    }
    EXPECT_NEAR(mCar.wheelCamber[0], -2.5f * kDegree, 1e-6f);
    EXPECT_NEAR(mCar.wheelCamber[3], -1.5f * kDegree, 1e-6f);
    EXPECT_NEAR(mCar.wheelToe[1], 0.25f * kDegree, 1e-6f);
    EXPECT_NEAR(mCar.wheelToe[2], 0.1f * kDegree, 1e-6f);
    EXPECT_FLOAT_EQ(mCar.frontWing, -0.8125f) << "downforce";
    EXPECT_FLOAT_EQ(mCar.rearWing, -1.0f);
    const float own[6] = {2.6f, 1.95f, 1.57f, 1.35f, 1.19f, 1.07f};
    for (uint32_t g = 2; g < 8; g++) EXPECT_FLOAT_EQ(CarDataGearRatio(mRecord, g, s[34 + g]), own[g - 2]) << g;
    EXPECT_FLOAT_EQ(CarDataGearRatio(mRecord, 0, s[34]), 3.1f) << "reverse";
    EXPECT_EQ(s[35], 0.0f) << "neutral's ratio of 0 gives setting 0";
    // Slot 42 is gear index 8, one past the last gear of a car whose count is 8, and it gets 0 as
    // neutral does.
    EXPECT_EQ(s[42], 0.0f);

    // Blocks 0 and 1 alike give the middle setting.
    CarDataRecord *r = mRecord;
    // Changes the loaded record directly, so this comes after the checks that rely on the file's
    // values. Value 7 is the front wing, and value 44 is gear index 4, whose setting is slot 38.
    r->data.blocks[0].v[7] = r->data.blocks[1].v[7] = 5.0f;
    r->data.blocks[0].v[44] = r->data.blocks[1].v[44] = 1.5f;
    CarSetup setup;
    CarDataDefaultSetup(r, &setup);
    EXPECT_EQ(setup.v[32], 0.5f);
    EXPECT_EQ(setup.v[38], 0.5f) << "equal gear ratios";
}

TEST_F(CarSetupTest, RideHeightsTakeTheStaticDeflectionAndTheJacker)
{
    // Weight 700 x 9.81 x 4 = 27468; the front axle carries 12000 / 27000 of
    // it, the rear 15000 / 27000, each wheel half of its axle's share. The
    // spring rate runs from 16 at setting 0 to 48 at setting 1.
    const struct {
        float spring, ride[4];
        int8_t jacker;
        float probe[4];
    } cases[] = {
        {0.5f, {0.02f, 0.03f, 0.025f, 0.035f}, 0, {390.75f, 490.75f, 488.4375f, 588.4375f}},
        {0.0f, {0.04f, 0.04f, 0.04f, 0.04f}, -8, {781.5f, 681.5f, 800.0f, 800.0f}},
        {1.0f, {0.01f, 0.01f, 0.01f, 0.01f}, 4, {227.16667f, 277.16667f, 258.95833f, 258.95833f}},
        {0.0f, {0.04f, 0.04f, 0.01f, 0.01f}, 4, {781.5f, 800.0f, 576.875f, 576.875f}},
        // A setting that leaves the spring no stiffness gives the full travel.
        {-0.5f, {0.01f, 0.01f, 0.01f, 0.01f}, 0, {800.0f, 800.0f, 800.0f, 800.0f}},
    };
    for (const auto &c : cases) {
        CarSetup setup;
        CarDataDefaultSetup(mRecord, &setup);
        // Only the spring and ride height slots are replaced; the rest keep their defaults, so a
        // difference in probe length comes from these or the jacker.
        for (uint32_t w = 0; w < 4; w++) setup.v[8 * w] = c.spring, setup.v[8 * w + 1] = c.ride[w];
        mCar.jacker = c.jacker;
        CarApplySetup(&mCar, &setup, true);
        EXPECT_EQ(mCar.activeSetup, &mCar.setup);
        for (uint32_t w = 0; w < 4; w++)
            EXPECT_NEAR(mCar.wheelProbeLength[w], c.probe[w], 0.01f)
                << "spring " << c.spring << " jacker " << int(c.jacker) << " wheel " << w;
    }
}

// Covers which set-up the car ends up using and who may have theirs changed. Without copy,
// activeSetup points at the caller's object, so that object must live as long as the car uses it.
TEST_F(CarSetupTest, ARaceEntrantsGivenSetupHasItsGearsClamped)
{
    CarSetup own;
    CarDataDefaultSetup(mRecord, &own);
    mCar.setup = own;

    CarSetup given = own;
    given.v[36] = 10.0f;   // first gear far above 144 mph
    given.v[41] = -5.0f;   // top gear far below 179 mph
    CarApplySetup(&mCar, &given, false);
    EXPECT_EQ(mCar.activeSetup, &given) << "without copy the given set-up is used in place";
    EXPECT_EQ(given.v[36], 10.0f) << "only entrants are clamped";

    mCar.flags = CAR_RACE_ENTRANT;
    // For an entrant the clamp writes into the caller's set-up, since that is the active one.
    // Slots 36 and 41 are gear indices 2 and 7.
    CarApplySetup(&mCar, &given, false);
    EXPECT_NEAR(CarDataGearTopSpeed(mRecord, 2, given.v[36]), 144.0f, 0.01f);
    // 179 mph needs a ratio of 1.25 in this gear, which runs from 1.15 to 1.0, so the clamped
    // setting is about -0.67. The clamp limits speed, and does not bring the setting into 0 to 1.
    EXPECT_NEAR(CarDataGearTopSpeed(mRecord, 7, given.v[41]), 179.0f, 0.01f);
    EXPECT_EQ(mCar.setup.v[36], own.v[36]) << "the car's own set-up is untouched";

    CarApplySetup(&mCar, nullptr, false);
    EXPECT_EQ(mCar.activeSetup, &mCar.setup) << "none keeps the car's own";
}

// ------------------------------------------------------------------ bad files

TEST_F(CarDataTest, BadFilesAreRefusedNamingTheFileAndTheField)
{
    const Bytes good13 = CarDataWriteVersion13(CarDataDemoRacer()).bytes;
    const Bytes good12 = CarDataWriteVersion12(CarDataDemoRacer()).bytes;
    const std::string longName(32, 'n');
    // Each case spoils one thing in a fresh copy of a good file and names the text the error must
    // contain. The NaN gear count matters because every ordered comparison with NaN is false: a
    // test for too low or too high would let it through. Block 0 springs are tried below 0 only,
    // as the version 12 upgrade itself puts a 0 there.
    const struct {
        const char *what;
        bool version12;
        std::function<void(Bytes &)> damage;
        const char *field;
        // Most cases keep these names; the last two replace one of them with 32 characters, which
        // is already too long.
        std::string folder = "Bad", file = "Bad";
    } cases[] = {
        {"no version word", false, [](Bytes &b) { b.resize(6); }, "before the version word"},
        {"version 11", false, [](Bytes &b) { PutU32(b, 4, 11); }, "version 11 is not 12 or 13"},
        {"version 14", false, [](Bytes &b) { PutU32(b, 4, 14); }, "version 14 is not 12 or 13"},
        {"short version 13", false, [](Bytes &b) { b.resize(1407); }, "version 13 needs 1408 bytes"},
        {"short version 12", true, [](Bytes &b) { b.resize(1231); }, "version 12 needs 1232 bytes"},
        {"version 12 header of 13", false, [](Bytes &b) { PutU32(b, 4, 12), b.resize(1000); }, "needs 1232"},
        {"33 liveries", false, [](Bytes &b) { PutU32(b, 0x3c, 33); }, "livery count 33 is over 32"},
        {"nine gears", false, [](Bytes &b) { PutF32(b, 0x400 + 39 * 4, 9.0f); }, "gear count"},
        {"one gear", false, [](Bytes &b) { PutF32(b, 0x400 + 39 * 4, 1.0f); }, "gear count"},
        {"no gear count", false, [](Bytes &b) { PutF32(b, 0x400 + 39 * 4, NAN); }, "gear count"},
        {"nine gears, version 12", true, [](Bytes &b) { PutF32(b, 0x380 + 39 * 4, 9.0f); }, "gear count"},
        {"LOD distance 0", false, [](Bytes &b) { PutF32(b, 0xc4, 0.0f); }, "LOD distance 0 (0) is not above 0"},
        {"LOD distances falling", false, [](Bytes &b) { PutF32(b, 0xc4 + 5 * 4, 1.5f); }, "LOD distance 5"},
        {"front spring 0", false, [](Bytes &b) { PutF32(b, 0x400 + 1 * 4, 0.0f); }, "spring rate (block 2 value 1)"},
        {"rear spring below 0", false, [](Bytes &b) { PutF32(b, 0x280 + 13 * 4, -1.0f); },
         "spring rate (block 1 value 13)"},
        {"setting-0 spring below 0", false, [](Bytes &b) { PutF32(b, 0x100 + 13 * 4, -1.0f); },
         "spring rate (block 0 value 13)"},
        {"version-12 spring 0", true, [](Bytes &b) { PutF32(b, 0x380 + 13 * 4, 0.0f); }, "spring rate (block 2"},
        {"final drive 0", false, [](Bytes &b) { PutF32(b, 0x400 + 50 * 4, 0.0f); }, "final drive"},
        {"writable texture past the set", false, [](Bytes &b) { PutU32(b, 0xc0, 7); },
         "writable texture (word 48) 7 is not in the car's set of 7"},
        {"rev limit below 0", false, [](Bytes &b) { PutF32(b, 0x400 + 72 * 4, -1.0f); }, "rev limit"},
        {"long folder name", false, [](Bytes &) {}, "car folder name", longName, "Bad"},
        {"long file name", false, [](Bytes &) {}, "car file name", "Bad", longName},
    };
    for (const auto &c : cases) {
        // The season installed for the previous case is freed before Cars installs the next.
        SeasonFreeBlock();
        LanguageFree();
        Cars({{c.folder, c.file}});
        Bytes bytes = c.version12 ? good12 : good13;
        c.damage(bytes);
        Write(c.folder, c.file, bytes);
        // Declared after the files are written, so it catches only what the load reports, and it
        // ends with each pass so the next case starts with no errors.
        FatalCapture capture(FatalCapture::Ignore);
        EXPECT_EQ(CarDataLoad(0), nullptr) << c.what;
        // Exactly one error is expected: the load must stop at the first bad field instead of
        // going on to complain about others.
        ASSERT_EQ(capture.Caught().size(), 1u) << c.what;
        const std::string message = capture.LastMessage();
        // The long-name cases are checked only for the name field, not for a file path.
        if (c.folder == "Bad" && c.file == "Bad") {
            EXPECT_NE(message.find("\"Cars\\Bad\\Bad.bcd\""), std::string::npos) << message;
        }
        EXPECT_NE(message.find(c.field), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(CarDataRecordsInUse(), 0u) << c.what << ": refused before a record is taken";
        EXPECT_EQ(CarModelLoadedCount(), 0u) << c.what;
    }
    // A missing file stops in the file loader; past an ignored error the
    // empty block is refused too.
    {
        SeasonFreeBlock();
        LanguageFree();
        Cars({{"Gone", "Gone"}});
        FatalCapture capture(FatalCapture::Ignore);
        EXPECT_EQ(CarDataLoad(0), nullptr);
        // More than one error is allowed here, unlike above, so the check looks at the first,
        // which comes from the file loader and names the file.
        ASSERT_FALSE(capture.Caught().empty());
        EXPECT_NE(capture.Caught().front().message.find("Gone"), std::string::npos) << capture.Caught().front().message;
        EXPECT_EQ(CarDataRecordsInUse(), 0u);
    }
    // The sound files load.
    for (const Bytes *good : {&good13, &good12}) {
        SeasonFreeBlock();
        LanguageFree();
        Cars({{"Good", "Good"}});
        Write("Good", "Good", *good);
        CarDataRecord *r = CarDataLoad(0);
        ASSERT_NE(r, nullptr);
        CarDataRelease(r);
    }
}

} // namespace
