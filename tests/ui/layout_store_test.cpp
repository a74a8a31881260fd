// The layout kept across runs: written and read back, and values that are damaged, out of
// range or from another version ignored.
#include "ui/model/layout_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

TEST(LayoutStore, RoundTripsEverythingItKeeps)
{
    SavedLayout l;
    l.mainWindow = Rect{-1200, 40, 1500, 900};
    l.maximised = true;
    l.dockedSize = 4;
    l.treeMode = LayoutMode::Floating;
    l.treeSide = LayoutMode::TreeRight;
    l.treeWidth = 260;
    l.treeFloatRect = {10, 20, 300, 600};
    l.treeVisible = false;
    SavedCamWin floating;
    floating.mode = LayoutMode::Floating;
    floating.dockMode = LayoutMode::DockedVarying;
    floating.floatRect = {1930, 10, 640, 504};
    floating.varyingRect = {300, 0, 700, 500};
    floating.menuBar = false;
    floating.onTop = true;
    floating.maxRingPeriod = 15;
    // CamWin slots 1, 7 and 25 are set, with 7 floating and differing from the default in every
    // field set here.
    l.camWins[1] = SavedCamWin{};
    l.camWins[7] = floating;
    l.camWins[25] = SavedCamWin{};

    testing_support::TempDir tmp;
    const std::string path = tmp.file("wh2_layout.txt");
    // Saved into the temporary folder and read back; the whole layout must compare equal.
    ASSERT_EQ(saveLayout(path, l), 0u);
    EXPECT_EQ(loadLayout(path), l);
}

TEST(LayoutStore, DamagedValuesAreIgnoredAndTheDefaultsStay)
{
    // Each entry that cannot be used is skipped on its own while the rest of the text is still
    // read; an unknown item is ignored.
    const SavedLayout l = parseLayout("i:Main window\nv:10,20,0,500,0,0\n" // no width
                                      "i:Docked size\nv:7\n"               // no such size
                                      "i:Tree pane\nv:5,0,300,0,0,0,0,1\n" // no such mode
                                      "i:CamWin 0\nv:10,10,0,0,0,0,0,0,0,0,1,0,0\n"
                                      "i:CamWin 26\nv:10,10,0,0,0,0,0,0,0,0,1,0,0\n"
                                      "i:CamWin 2\nv:42,10,0,0,0,0,0,0,0,0,1,0,0\n"     // mode 42
                                      "i:CamWin 3\nv:99,99,0,0,0,0,0,0,0,0,1,0,0\n"     // docks back to floating
                                      "i:CamWin 4\nv:99,10,1,2,99999,4,0,0,0,0,1,0,0\n" // huge rectangle
                                      "i:CamWin 5\nv:10,20,0,0,0,0,0,0,0,0,1,0\n"       // a value short
                                      "i:CamWin 6\nv:10,20,0,0,0,0,0,0,0,0,1,0,0,9\n"   // a value too many
                                      "i:CamWin 8\nv:20,20,0,0,0,0,x,0,0,0,1,0,0\n"
                                      "i:CamWin 9\nv:99,20,5,5,640,480,0,0,0,0,1,1,1\n"
                                      "i:Something new\nv:1\n");
    // The zero width makes the main window entry unusable, so it stays unset; docked size and tree
    // mode keep their defaults of 2 and TreeLeft.
    EXPECT_EQ(l.mainWindow, std::nullopt);
    EXPECT_EQ(l.dockedSize, 2);
    EXPECT_EQ(l.treeMode, LayoutMode::TreeLeft);
    for (size_t k : {0, 2, 3, 4, 5, 6, 8})
        EXPECT_FALSE(l.camWins[k].has_value()) << k;
    // CamWin 9 is kept, and the period read from its entry comes out as 2.
    ASSERT_TRUE(l.camWins[9].has_value());
    EXPECT_EQ(l.camWins[9]->floatRect, (Rect{5, 5, 640, 480}));
    EXPECT_EQ(l.camWins[9]->maxRingPeriod, 2u) << "a period below 2 s is read as 2 s";
}

TEST(LayoutStore, AMissingFileGivesTheDefaults)
{
    testing_support::TempDir tmp;
    // A missing file and an empty path both give the default layout rather than an error.
    EXPECT_EQ(loadLayout(tmp.file("none.txt")), SavedLayout{});
    EXPECT_EQ(loadLayout(""), SavedLayout{});
}

} // namespace
