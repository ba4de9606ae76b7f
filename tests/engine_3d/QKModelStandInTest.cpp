// Goes with the model-manager stand-in: the font index registers the 3D-text
// type with the model layer on every load.
#include "engine/QK3D/QKModelStandIn.h"

#include "engine/QK3D/QKFont.h"
#include "tests/engine_3d/FontFixture.h"

namespace {

class QKModelStandInTest : public FontRoot {};

TEST_F(QKModelStandInTest, FontIndexRegistersThe3DTextType)
{
    QKModelStandInClear();
    WriteIndex("Fonts/Test.fti", {FontTable()});
    Load("Test.fti");
    EXPECT_EQ(QKModelStandInRegistered(&QKFont3DType), 1u);
    EXPECT_EQ(QKFont3DType.duplicate, nullptr) << "3D text is never duplicated";
    Load("Test.fti");
    EXPECT_EQ(QKModelStandInRegistered(&QKFont3DType), 2u);
    QKModelStandInClear();
}

}  // namespace
