// The colours in force: the system's, the user-interface library's where it gives both
// exports (per colour, its brush 0 meaning the system's), the command line's window colours
// over both, and the library loaded once.
#include "ui/model/colours.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

// A fake system source, 0x200000 plus the index, so each check shows whether a colour came from
// the system.
uint32_t systemColour(uint32_t index)
{
    return 0x200000u + index;
}

TEST(Colours, SystemColoursWhenThereIsNoLibraryAndTheCommandLineOnTop)
{
    // Only a missing path is given: the load is tried but yields no colours.
    UiLibrary missing({"/nonexistent/tpwh2_ui.so"});
    // kColourOptionSystem for both window colours means the system's own.
    ColourTable system(systemColour, &missing, kColourOptionSystem, kColourOptionSystem);
    EXPECT_EQ(system.colour(3), 0x200003u);
    EXPECT_EQ(system.colour(kColourWindow), 0x200005u) << "-colorwin=sys: the system's";
    EXPECT_FALSE(missing.coloursAvailable());
    EXPECT_TRUE(missing.loadTried());

    // Command-line values replace the window and window-text colours.
    ColourTable options(systemColour, &missing, 0x202020, 0xC0C0C0);
    EXPECT_EQ(options.colour(kColourWindow), 0x202020u);
    EXPECT_EQ(options.colour(kColourWindowText), 0xC0C0C0u);
    // Index 31 is out of range and gives 0.
    EXPECT_EQ(options.colour(31), 0u) << "no such index";
}

TEST(Colours, LibraryColoursPerIndexWithTheSystemsWhereItsBrushIsZero)
{
    // Paths are tried in order. The first is missing, so path() reports the fixture.
    UiLibrary library({"/nonexistent/tpwh2_ui.so", WH2_UI_LIBRARY_FIXTURE});
    ColourTable table(systemColour, &library, kColourOptionSystem, kColourOptionSystem);
    EXPECT_EQ(table.colour(3), 0x100003u);
    EXPECT_TRUE(table.fromLibrary(3));
    EXPECT_EQ(table.colour(8), 0x200008u) << "brush 0: the system's colour";
    EXPECT_FALSE(table.fromLibrary(8));
    EXPECT_EQ(library.path(), WH2_UI_LIBRARY_FIXTURE);

    // Command-line values override the library's colours too.
    ColourTable withOptions(systemColour, &library, 0x000000, 0xFFFFFF);
    EXPECT_EQ(withOptions.colour(kColourWindow), 0x000000u) << "-colorbg=0x000000 gives black over the library";
    EXPECT_EQ(withOptions.colour(kColourWindowText), 0xFFFFFFu);
}

TEST(Colours, ALibraryWithoutBothColourExportsIsNotUsed)
{
    // The fixture lacks one colour export: it loads, but its colours are not used, so the system's
    // apply.
    UiLibrary library({WH2_UI_LIBRARY_NO_BRUSH_FIXTURE});
    ColourTable table(systemColour, &library, kColourOptionSystem, kColourOptionSystem);
    EXPECT_EQ(table.colour(3), 0x200003u);
    EXPECT_TRUE(library.loaded()) << "loaded, but not used";
    EXPECT_FALSE(library.coloursAvailable());
}

TEST(Colours, WindowsColourValuesSwapToRgb)
{
    // rgbOf swaps the low and third bytes, and colorRefOf undoes it, as the round trip shows.
    EXPECT_EQ(rgbOf(0x000000FF), 0xFF0000u) << "red";
    EXPECT_EQ(rgbOf(0x00FFC020), 0x20C0FFu) << "light blue";
    EXPECT_EQ(colorRefOf(rgbOf(0x00123456)), 0x123456u);
}

} // namespace
