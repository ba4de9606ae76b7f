// The garage object on the demo room, in the running game's world: which of
// the room's hooked nodes draw for each car data id (the car's own body at a
// bare stand, the stand's body when it has one, none for an id without a
// stand, one nose for ids 6 to 9, the rear-right wheel at the spare), where
// the car stands, a streaming livery reaching the room's banners at its
// first resident draw and going back at the end, and a room without stands.
#include "tests/game/WholeGame.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFile.h"
#include "game/frontend/Garage.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Season.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace {

// Every hooked draw: the node's name, and the frames a node was drawn in.
std::map<std::string, std::set<uint32_t>> sDrawn;
uint32_t sTwice = 0;

void Record(InstanceNode *node, void *, RenderList *)
{
    std::string name(node->source->name, strnlen(node->source->name, QK_MESHTREE_NAME));
    if (!sDrawn[name].insert(gMainFrameNumber).second) sTwice++;
}

std::set<std::string> DrawnNames()
{
    std::set<std::string> names;
    for (const auto &d : sDrawn) names.insert(d.first);
    return names;
}

InstanceNode *RoomNode(const char *name) { return QKMeshTreeFindInstanceNode(GarageRoom(), name, 0); }

class GarageRoomTest : public WholeGame {
protected:
    void TearDown() override
    {
        if (object) Destroy();
        gGarageNodeDraw = QKMeshTreeNodeDraw;
        WholeGame::TearDown();
    }
    // The object in the front end's game world, drawn by its frames.
    void Create(GarageCreateRecord record)
    {
        QKWorld *previous = gQKCurrentWorld;
        QKGameObjectSelectWorld(gActiveWorld);
        object = GarageCreate(&record);
        QKGameObjectSelectWorld(previous);
        ASSERT_NE(object, nullptr);
        sDrawn.clear();
        sTwice = 0;
        frame = gMainFrameNumber;
    }
    void Destroy()
    {
        QKWorld *previous = gQKCurrentWorld;
        QKGameObjectSelectWorld(gActiveWorld);
        QKGameObjectDestroy(object);
        QKGameObjectSelectWorld(previous);
        object = nullptr;
    }
    bool FramesDrawn(uint32_t n) const { return gMainFrameNumber >= frame + n; }

    QKGameObject *object = nullptr;
    uint32_t frame = 0;
};

bool FirstPage() { return gCurrentSession == SESSION_FRONTEND && gMenuPageId == 70; }

TEST_F(GarageRoomTest, EachCarDataIdShowsItsStandAndNoseAndTheSpareShowsTheRearRightWheel)
{
    struct Case {
        int32_t id, base;
        std::set<std::string> drawn;
        const char *standsAt;  // the car's frame: that room node's, null for no car
    };
    // The demo car list: 0 the racer, 1 the service car, 6 to 9 racing
    // chassis (the racer's files); -6 takes 6 back to entry 0. The room has
    // stands for 0, 1 and 6: a car without one stays on the first stand and
    // shows no body. Entry 12 does not exist: no car at all.
    const Case cases[] = {
        {0, 0, {"body_lod1", "wheel_rr"}, "body_0"},
        {1, 0, {"body_1", "wheel_rr"}, "body_1"},
        {6, 0, {"body_lod1", "nose_6_0", "wheel_rr"}, "body_6"},
        {6, -6, {"body_lod1", "nose_6_0", "wheel_rr"}, "body_6"},
        {7, 0, {"nose_6_1", "wheel_rr"}, "body_0"},
        {8, 0, {"nose_8_0", "wheel_rr"}, "body_0"},
        {9, 0, {"nose_8_1", "wheel_rr"}, "body_0"},
        {12, 0, {}, nullptr},
    };
    size_t next = 0;
    std::vector<Step> script = {{"the first page", [] { return FirstPage() && GarageRoom(); },
                                 [] { gGarageNodeDraw = Record; }}};
    for (size_t k = 0; k < std::size(cases); k++) {
        const Case &c = cases[k];
        script.push_back({"create", nullptr, [this, &c] {
                              Create({GarageRoom(), uint32_t(c.id), -1, c.base});
                          }});
        script.push_back({"drawn", [this] { return FramesDrawn(3); }, [this, &c, &next] {
                              SCOPED_TRACE(c.id);
                              EXPECT_EQ(DrawnNames(), c.drawn);
                              EXPECT_EQ(sTwice, 0u) << "drawn once a frame, in draw pass 0";
                              EXPECT_EQ(sDrawn.count("spare_rr"), 0u) << "the spare's own meshes never draw";
                              if (c.standsAt) {
                                  ASSERT_NE(gGarageData.car.instance, nullptr);
                                  EXPECT_EQ(gGarageData.car.instance->frame, RoomNode(c.standsAt)->frame);
                                  EXPECT_EQ(gGarageData.car.lods[1].body->draw, nullptr)
                                      << "the car's own draw leaves its body to the stand";
                              } else {
                                  EXPECT_EQ(gGarageData.car.instance, nullptr);
                              }
                              Destroy();
                              next++;
                          }});
    }
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_EQ(next, std::size(cases));
}

TEST_F(GarageRoomTest, ALiveryReachesTheBannersAtItsFirstResidentDrawAndGoesBack)
{
    // Texture 30 of the season set (a card) stands in for a livery nobody
    // has asked for yet: it streams in after the garage takes it.
    const int32_t kLivery = 30;
    Play({
        {"the first page", [] { return FirstPage() && GarageRoom(); },
         [&] {
             Create({GarageRoom(), 0, kLivery, 0});
             ASSERT_EQ(gGarageData.liveryMeshCount, 2) << "the \"livery\" node's mesh and the other banner";
             EXPECT_EQ(gGarageData.ownLivery, 98);
             for (int32_t i = 0; i < 2; i++)
                 EXPECT_EQ(gGarageData.liveryMeshes[i]->textureId, 98) << "not drawn yet: the room's own";
         }},
        {"streamed", [&] {
             TextureInfo info = {};
             QKTexFileGetInfo(gSeasonTextures, kLivery, &info);
             return info.resident != 0;
         },
         [&] { frame = gMainFrameNumber; }},
        {"drawn resident", [&] { return FramesDrawn(1); },
         [&] {
             for (int32_t i = 0; i < 2; i++) {
                 EXPECT_EQ(gGarageData.liveryMeshes[i]->textureId, kLivery) << i;
                 EXPECT_EQ(gGarageData.liveryMeshes[i]->library, uint32_t(gSeasonTextures));
             }
             Mesh *banner = gGarageData.liveryMeshes[0];
             Destroy();
             EXPECT_EQ(banner->textureId, 98) << "the end gives the banners their own texture back";
         }},
        {"without a livery", nullptr, [&] { Create({GarageRoom(), 0, -1, 0}); }},
        {"drawn", [&] { return FramesDrawn(2); },
         [&] {
             EXPECT_EQ(gGarageData.livery, -1);
             for (int32_t i = 0; i < gGarageData.liveryMeshCount; i++)
                 EXPECT_EQ(gGarageData.liveryMeshes[i]->textureId, 98) << "the room keeps the file's texture";
             Destroy();
         }},
    });
    ASSERT_TRUE(up);
}

TEST_F(GarageRoomTest, ARoomWithoutStandsIsReportedAndTheCarStandsOnTheRootFrame)
{
    QKFileDescriptor file = QK_INDEX_NONE;
    Model *logo = nullptr;
    ModelInstance *scene = nullptr;
    Play({
        {"the first page", [] { return FirstPage() && GarageRoom(); },
         [&] {
             file = QKFileOpen("Season\\2002\\m1\\OVX_Logo.mtm");
             logo = QK3DModelLoad(file, 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
         }},
        {"loaded", [&] { return logo && !QK3DModelsPending(); },
         [&] {
             scene = QK3DInstanceCreate(gQKRootFrame, logo);
             Create({scene, 0, -1, 0});
             ASSERT_NE(gGarageData.car.instance, nullptr);
             EXPECT_EQ(gGarageData.car.instance->frame, gQKRootFrame);
             EXPECT_EQ(gGarageData.liveryMeshCount, 0);
             EXPECT_EQ(gGarageData.ownLivery, -1) << "no \"livery\" node";
         }},
        {"drawn", [&] { return FramesDrawn(2); },
         [&] {
             EXPECT_EQ(gGarageData.car.instance->frame, gQKRootFrame);
             Destroy();
             QK3DInstanceDestroy(scene);
             QK3DModelFree(logo);
             QKFileClose(file);
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_NE(std::find_if(printed.begin(), printed.end(),
                           [](const std::string &l) {
                               return l.find("OVX_Logo.mtm\" has no \"body\" node") != std::string::npos;
                           }),
              printed.end());
}

}  // namespace
