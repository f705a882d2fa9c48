// Where a top-level window's frame goes within the screen's available area.
#include "placement.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a frame of this size is centred on `around`, which is the available area
// itself or an owner's rectangle, and `expected` is the resulting top-left corner.
struct PlacementCase {
    const char* name;
    QSize frame;
    QRect around;
    QPoint expected;
};

// A 1366 x 768 screen with a 30-pixel panel at the top.
const QRect kArea(0, 30, 1366, 738);

class PlaceFrameTest : public ::testing::TestWithParam<PlacementCase> {};

// Centring comes first, then the limits of the area. For the owner near the edge, centring gives x
// = 1200 + (400 - 300) / 2 = 1250, held to 1366 - 300 = 1066.
TEST_P(PlaceFrameTest, KeepsTheTopLeftCornerOnTheAvailableArea) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(kplat::qt::PlaceFrame(c.frame, c.around, kArea), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceFrameTest,
    ::testing::Values(
        PlacementCase{"FitsCentredOnTheArea", {562, 624}, kArea, {402, 87}},
        PlacementCase{"TallerStartsAtTheAreasTop", {842, 925}, kArea, {262, 30}},
        PlacementCase{"WiderAndTallerStartsAtItsCorner", {1400, 800}, kArea, {0, 30}},
        PlacementCase{"ExactlyAsTallStartsAtTheTop", {500, 738}, kArea, {433, 30}},
        PlacementCase{"CentredOnItsOwner", {300, 150}, {100, 100, 500, 400}, {200, 225}},
        PlacementCase{
            "OwnerNearTheEdgeKeepsItInside", {300, 150}, {1200, 700, 400, 300}, {1066, 618}},
        PlacementCase{
            "OwnerAboveTheScreenKeepsItBelowThePanel", {300, 150}, {0, -200, 300, 200}, {0, 30}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) {
        // GoogleTest makes this part of the test's name, so names must be unique and hold no
        // spaces.
        return std::string(info.param.name);
    });

} // namespace
