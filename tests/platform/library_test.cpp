/*
 * Tests Library, which maps library names written for Windows onto this platform's shared objects
 * and loads them. A parameterised table pins nameToPath: .dll in any case in the file part, and
 * all text after it, becomes .so, a bare name gains .so, other extensions stay, and backslashes
 * become slashes. Other tests copy fixture .so files into a TempDir and check case-insensitive
 * path matching, loading through a Windows-style name, symbol lookup with a fallback name, the
 * codes for failed loads, and that moving a Library moves its handle.
 */
#include "platform/library.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::Library;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

std::string fixture(const std::string &name)
{
    // Fixture paths are the WH2_FIXTURE_DIR folder plus the name and .so.
    return std::string(WH2_FIXTURE_DIR) + "/" + name + ".so";
}

void install(const std::string &fixtureName, const std::string &path)
{
    // Parent folders are created first because copy_file does not create them; overwrite lets a
    // test install over an existing file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(fixture(fixtureName), path, std::filesystem::copy_options::overwrite_existing);
}

// name labels the generated test case, given is the input and path the expected result.
struct NameCase {
    const char *name;
    const char *given;
    const char *path;
};

class LibraryNames : public testing::TestWithParam<NameCase> {};

TEST_P(LibraryNames, FollowTheWindowsRules)
{
    EXPECT_EQ(Library::nameToPath(GetParam().given), GetParam().path);
}

// The last argument names each case by its name field, so a failure reads as
// Rules/LibraryNames.FollowTheWindowsRules/Dll and so on.
INSTANTIATE_TEST_SUITE_P(Rules, LibraryNames,
                         testing::Values(
                             // the extension a Windows template names becomes ours
                             NameCase{"Dll", "/c/jpgfeed.dll", "/c/jpgfeed.so"},
                             NameCase{"DllAnyCase", "/c/JpgFeed.DlL", "/c/JpgFeed.so"},
                             // everything behind ".dll" is dropped
                             NameCase{"TextBehindDll", "/c/JpgFeed.DLL.bak", "/c/JpgFeed.so"},
                             NameCase{"DllInsideAWord", "/c/drv.dllx", "/c/drv.so"},
                             // Windows adds the extension to a bare name
                             NameCase{"NoExtension", "/c/jpgfeed", "/c/jpgfeed.so"},
                             // a dot in a folder name is no extension of the file
                             NameCase{"DotInFolder", "/c/lib.v2/jpgfeed", "/c/lib.v2/jpgfeed.so"},
                             NameCase{"DllFolderIsNotTheFile", "/c/x.dll/jpgfeed", "/c/x.dll/jpgfeed.so"},
                             // our own libraries keep their names
                             NameCase{"SharedObject", "/c/jpgfeed.so", "/c/jpgfeed.so"},
                             NameCase{"OtherExtension", "/c/jpgfeed.bin", "/c/jpgfeed.bin"},
                             // stored paths may use Windows separators
                             NameCase{"Backslashes", "c\\sub\\Drv.dll", "c/sub/Drv.so"}),
                         [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(Library, MatchesEachPathComponentIgnoringCase)
{
    TempDir dir;
    install("scripted_driver", dir.file("Cameras/JpgFeed.so"));
    // Each component is matched on disk separately: cameras finds Cameras and JPGFEED.so finds
    // JpgFeed.so, and the real spelling comes back.
    EXPECT_EQ(Library::matchPathIgnoringCase(dir.file("cameras/JPGFEED.so")), dir.file("Cameras/JpgFeed.so"));
    EXPECT_EQ(Library::matchPathIgnoringCase(dir.file("Cameras/JpgFeed.so")), dir.file("Cameras/JpgFeed.so"));
    // nothing matches: the path stays as it was, to be reported missing
    EXPECT_EQ(Library::matchPathIgnoringCase(dir.file("cameras/other.so")), dir.file("cameras/other.so"));
}

TEST(Library, LoadsByAWindowsNameAndFindsPlainExports)
{
    TempDir dir;
    install("scripted_driver", dir.file("cameras/JpgFeed.so"));
    Library library;
    // The name maps to CAMERAS/jpgfeed.so, then case matching finds the installed
    // cameras/JpgFeed.so, which path() then reports.
    ASSERT_EQ(library.load(dir.file("CAMERAS/jpgfeed.DLL.old")), 0u) << library.errorText();
    EXPECT_TRUE(library.loaded());
    EXPECT_EQ(library.path(), dir.file("cameras/JpgFeed.so"));
    EXPECT_TRUE(library.errorText().empty());
    // no decorated export on this platform: the plain name is found second
    EXPECT_NE(library.symbol("_camdrv_GetVectors@4", "camdrv_GetVectors"), nullptr);
    // Neither name of this pair exists, so the result is null.
    EXPECT_EQ(library.symbol("_camdrv_Missing@4", "camdrv_Missing"), nullptr);
    EXPECT_EQ(library.unload(), 0u);
    EXPECT_FALSE(library.loaded());
    // After unload no symbol is found, and a further unload still returns 0.
    EXPECT_EQ(library.symbol("camdrv_GetVectors"), nullptr);
    EXPECT_EQ(library.unload(), 0u) << "nothing loaded";
}

TEST(Library, ReportsWhyALoadFailed)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("cameras"));
    writeFileOrDie(dir.file("cameras/notes.so"), "not a library\n");
    Library library;

    // A missing file gives 126, and the error text names the mapped .so path rather than the .dll
    // given.
    EXPECT_EQ(library.load(dir.file("cameras/missing.dll")), 126u);
    EXPECT_FALSE(library.loaded());
    EXPECT_NE(library.errorText().find("missing.so"), std::string::npos) << library.errorText();

    // Notes.dll reaches notes.so through case matching, but the file holds text, so the load fails
    // with a different code, 193.
    EXPECT_EQ(library.load(dir.file("cameras/Notes.dll")), 193u);
    EXPECT_FALSE(library.errorText().empty());

    // An empty name gives 87.
    EXPECT_EQ(library.load(""), 87u);
}

TEST(Library, MovesOwnershipOfTheHandle)
{
    Library first;
    ASSERT_EQ(first.load(fixture("md_fixture")), 0u);
    // The moved-from object reports not loaded, so only one Library owns the handle.
    Library second(std::move(first));
    EXPECT_FALSE(first.loaded());
    EXPECT_TRUE(second.loaded());
    EXPECT_NE(second.symbol("mddrv_Process"), nullptr);
    Library third;
    third = std::move(second);
    EXPECT_TRUE(third.loaded());
    // Unloading through the final owner succeeds.
    EXPECT_EQ(third.unload(), 0u);
}

} // namespace
