// SPDX-License-Identifier: MIT
#include "windows/twips.h"

#include <gtest/gtest.h>

namespace {

struct Placement {
    const char *name;
    win::PixelRect area;
    int width, height, dpi;
    win::PixelRect expected;
};

class FormLoadPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(FormLoadPlacement, PutsTheFrameNearTheLowerRightCorner)
{
    const Placement &p = GetParam();
    EXPECT_EQ(win::formLoadPlacement(p.area, p.width, p.height, p.dpi), p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormLoadPlacement,
    ::testing::Values(
        // 1024 x 768 at 15 twips per pixel: 701 1/3 and 625 pixels.
        Placement{"screen_1024x768", {0, 0, 1024, 768}, 316, 103, 96, {701, 625, 1017, 728}},
        // 12 twips per pixel: the same twips are more pixels.
        Placement{"dpi_120", {0, 0, 1280, 984}, 395, 129, 120, {877, 805, 1272, 934}},
        // A taskbar on the left or at the top moves the work area's far
        // edges not at all; one at the bottom lifts the window above it.
        Placement{"taskbar_bottom", {0, 0, 1024, 728}, 316, 103, 96, {701, 585, 1017, 688}},
        Placement{"taskbar_left", {60, 0, 1024, 768}, 316, 103, 96, {701, 625, 1017, 728}},
        // Smaller than the window: partly beyond the left and top edges.
        Placement{"tiny_screen", {0, 0, 300, 100}, 316, 103, 96, {-23, -43, 293, 60}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Twips, DesignedSizesInPixels)
{
    EXPECT_EQ(win::twipsToPixels(4740, 96), 316);
    EXPECT_EQ(win::twipsToPixels(1545, 96), 103);
    EXPECT_EQ(win::twipsToPixels(4740, 120), 395);
    EXPECT_EQ(win::twipsToPixels(1545, 120), 129);
}

} // namespace
