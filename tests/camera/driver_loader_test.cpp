/*
 * Tests for LoadDriver and the helpers around it: finding a camera driver library named in a
 * template under the data folder's cameras directory, turning Windows-style names into this
 * platform's library names, reporting failures as log lines in the recording queue, handing
 * drivers the host services table, remembering the motion-detect library across cameras, and pure
 * helpers that check driver messages, frame-too-large reports, run sizes and item conversion. The
 * DriverLoader fixture points the data folder at a fresh temporary directory and clears the
 * remembered motion-detect library before and after each test, so no test sees another's library.
 * The fixture libraries installed by installFixture are scripted through template items such as
 * "Stream kind", "QueryFormat rc", "Setup rc" and "Message text".
 */
#include "camera/driver_loader.h"

#include "camera/host_services.h"
#include "fixture_support.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using camera::DriverBinding;
using camera::LoadDriver;
using camera_test::installFixture;
using camera_test::makeTemplate;
using camera_test::RecordingQueue;

namespace {

// The result LoadDriver returns when the driver faults inside QueryFormat, as the
// FaultInQueryFormat refusal case checks.
constexpr uint32_t kAccessViolation = 0xC0000005;

// Fixture for tests that load real libraries: each gets its own data folder with an empty cameras
// directory and a queue that records the loader's log lines.
class DriverLoader : public testing::Test {
protected:
    // The data folder must be set before cameras/ is created so the directory lands inside the
    // temporary folder.
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        std::filesystem::create_directories(m_dir.file("cameras"));
        // The motion-detect library is remembered process-wide, so a library loaded by an earlier
        // test would otherwise be handed straight to this one.
        camera::forgetMotionDetectForTests();
    }
    void TearDown() override
    {
        camera::forgetMotionDetectForTests();
        // Clears the folder so nothing later resolves names into the removed temporary directory.
        platform::setDataFolder("");
    }

    std::string camerasFile(const std::string &name) const { return m_dir.file("cameras/" + name); }

    // The driver's own hooks, through a second handle on the very library the loader mapped.
    template <class Fn>
    Fn driverHook(const DriverBinding &driver, const char *name)
    {
        // The loader resolves the same path again, so this handle reaches the mapping the driver
        // runs in, and the driver's own counters and pointers are the ones read.
        auto hooks = std::make_unique<platform::Library>();
        // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_EQ(hooks->load(driver.library.path()), 0u);
        Fn fn = reinterpret_cast<Fn>(hooks->symbol(name));
        // Handles are kept for the test's lifetime so the returned function pointers stay valid
        // until the fixture is torn down.
        m_hooks.push_back(std::move(hooks));
        return fn;
    }
    const CamdrvHostServices *servicesSeenBy(const DriverBinding &driver)
    {
        // The fixture's fixture_services export returns the services pointer the driver itself
        // received.
        return driverHook<const CamdrvHostServices *(*)()>(driver, "fixture_services")();
    }

    testing_support::TempDir m_dir;
    RecordingQueue m_queue;
    // Declared last, so these handles close before the queue and the temporary folder are
    // destroyed.
    std::vector<std::unique_ptr<platform::Library>> m_hooks;
};

// Compares the whole table bytewise with a value-initialised one, so both the size field and every
// function pointer must be zero.
bool tableIsZero(const CamdrvDriverOps &ops)
{
    static const CamdrvDriverOps zero{};
    return std::memcmp(&ops, &zero, sizeof ops) == 0;
}

// ---- names ------------------------------------------------------------------------------

struct NameCase {
    // Suffix of the generated test name.
    const char *name;
    const char *value; // "Camera driver"
    const char *file;  // installed under cameras/
};

class DriverNames : public DriverLoader, public testing::WithParamInterface<NameCase> {};

// Every case must resolve its value to the installed file and leave the driver fully bound.
TEST_P(DriverNames, LoadFromTheCamerasFolder)
{
    installFixture("scripted_driver", camerasFile(GetParam().file));
    auto tmpl = makeTemplate({{"Camera driver", GetParam().value}, {"Stream kind", "4"}});
    DriverBinding driver;
    // The library's error text is printed on failure so a wrong path shows which name was tried.
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u) << driver.library.errorText();
    EXPECT_TRUE(driver.loaded());
    EXPECT_EQ(driver.library.path(), camerasFile(GetParam().file));
    // the driver saw the template: it answered the kind the template asked for
    EXPECT_EQ(driver.streamKind, 4u);
    EXPECT_EQ(driver.pictureFormat, CAMDRV_FORMAT_YUY2);
    // The loader fills in the table's size along with the four operations checked next.
    EXPECT_EQ(driver.ops.size, sizeof(CamdrvDriverOps));
    EXPECT_TRUE(driver.ops.QueryFormat && driver.ops.Setup && driver.ops.GetFrame && driver.ops.Tell);
    // Both template items are converted and kept on the binding, in template order.
    ASSERT_EQ(driver.items.size(), 2u);
    EXPECT_EQ(std::u16string(driver.items[0].name), u"Camera driver");
    // A successful load writes nothing to the log.
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

// Names are matched without regard to case in either direction: "JpgFeed.DLL.bak" is cut to
// "JpgFeed.dll" and found as jpgfeed.so, and "jpgfeed.dll" finds JPGFEED.so; backslashes become
// slashes for the sub-folder.
INSTANTIATE_TEST_SUITE_P(Rules, DriverNames,
                         testing::Values(
                             // no extension: the loader adds ours
                             NameCase{"Bare", "jpgfeed", "jpgfeed.so"},
                             // a Windows name in another case, with a backup suffix behind ".dll"
                             NameCase{"BackupSuffix", "JpgFeed.DLL.bak", "jpgfeed.so"},
                             NameCase{"UpperCaseOnDisk", "jpgfeed.dll", "JPGFEED.so"},
                             // a sub-folder written the Windows way
                             NameCase{"SubFolder", "Vendor\\Cam.dll", "vendor/cam.so"}),
                         [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// An absolute value skips the cameras folder but still gets the extension swap and the
// case-insensitive match: cam.dll finds Cam.so, and the reported path is the spelling on disk.
TEST_F(DriverLoader, AnAbsolutePathIsUsedAsGivenOutsideTheCamerasFolder)
{
    testing_support::TempDir elsewhere;
    installFixture("scripted_driver", elsewhere.file("drivers/Cam.so"));
    auto tmpl = makeTemplate({{"Camera driver", elsewhere.file("drivers/cam.dll")}});
    DriverBinding driver;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u) << driver.library.errorText();
    EXPECT_EQ(driver.library.path(), elsewhere.file("drivers/Cam.so"));
    // With no "Stream kind" item the scripted driver answers kind 2.
    EXPECT_EQ(driver.streamKind, 2u);
}

// ---- failures ---------------------------------------------------------------------------

TEST_F(DriverLoader, AMissingLibraryIsLoggedAsNotFound)
{
    // Nothing is installed, so the translated name nothing.so cannot be found.
    auto tmpl = makeTemplate({{"Camera driver", "nothere.dll"}});
    DriverBinding driver;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 126u);
    EXPECT_FALSE(driver.loaded());
    // A failed load leaves the table zeroed, not partly filled.
    EXPECT_TRUE(tableIsZero(driver.ops));
    const auto lines = m_queue.takeLogLines();
    // One line: the fixed text, then the system's own words naming the file.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("  Camera driver failed to load, rc= 126   Camera driver was not found  dlopen: ", 0), 0u)
        << lines[0];
    // The system's text names the .so file, showing the extension was swapped before the open was
    // tried.
    EXPECT_NE(lines[0].find("nothere.so"), std::string::npos) << lines[0];
}

TEST_F(DriverLoader, AFileThatIsNoLibraryIsLoggedWithItsCode)
{
    // A file that exists but cannot be mapped as a library on this system.
    testing_support::writeFileOrDie(camerasFile("broken.so"), "MZ not for this system");
    auto tmpl = makeTemplate({{"Camera driver", "broken.dll"}});
    DriverBinding driver;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 193u);
    EXPECT_FALSE(driver.loaded());
    const auto lines = m_queue.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // Unlike the missing-file case, the fixed text carries no "was not found" phrase before the
    // system's words.
    EXPECT_EQ(lines[0].rfind("  Camera driver failed to load, rc= 193  dlopen: ", 0), 0u) << lines[0];
}

TEST_F(DriverLoader, NoDriverNamedLoadsNothing)
{
    DriverBinding driver;
    auto missing = makeTemplate({{"Camera name", "Porch"}});
    // Without a "Camera driver" item the lookup's own code comes back; with no template at all the
    // result is 5.
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &missing), 2u) << "the lookup's code";
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, nullptr), 5u) << "no template";
    // A blank value, or one starting with whitespace, counts as no driver: the result is 0, not
    // the 126 of a missing file, even though no jpgfeed is installed.
    for (const char *blank : {"", " jpgfeed", "\tjpgfeed"}) {
        auto tmpl = makeTemplate({{"Camera driver", blank}});
        EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u) << '"' << blank << '"';
        EXPECT_FALSE(driver.loaded());
        EXPECT_EQ(driver.streamKind, 0u) << "the camera start refuses kind 0";
    }
    // None of these cases logs anything.
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

struct RefusalCase {
    const char *name;
    // Which fixture library is installed as drv.so.
    const char *fixture;
    // Items appended after the "Camera driver" item to script the fixture.
    std::vector<std::pair<std::string, std::string>> extra;
    uint32_t result;
};

class DriverRefusals : public DriverLoader, public testing::WithParamInterface<RefusalCase> {};

// Refusals by the driver itself, unlike missing or unmappable files, are silent and leave the
// binding exactly as if never loaded.
TEST_P(DriverRefusals, LeaveTheDriverUnloadedAndTheTableZero)
{
    const RefusalCase &c = GetParam();
    installFixture(c.fixture, camerasFile("drv.so"));
    std::vector<std::pair<std::string, std::string>> items{{"Camera driver", "drv.dll"}};
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    auto tmpl = makeTemplate(items);
    DriverBinding driver;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), c.result);
    EXPECT_FALSE(driver.loaded());
    EXPECT_TRUE(tableIsZero(driver.ops));
    EXPECT_EQ(driver.streamKind, 0u);
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

// Kind 3 and kind 0 are refused with 87; a scripted QueryFormat error passes through unchanged; a
// library lacking the driver's vectors export is also refused with 87.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverRefusals,
                         testing::Values(
                             // kind 3 is no stream the host can show
                             RefusalCase{"KindThree", "kind3_driver", {}, 87},
                             RefusalCase{"KindZero", "scripted_driver", {{"Stream kind", "0"}}, 87},
                             // QueryFormat's own error is the result
                             RefusalCase{"QueryFormatFails", "scripted_driver", {{"QueryFormat rc", "31"}}, 31},
                             // a fault inside the driver becomes its exception code, not the end of the program
                             RefusalCase{"FaultInQueryFormat", "faulting_driver", {}, kAccessViolation},
                             // a library that is no camera driver
                             RefusalCase{"NoGetVectors", "md_fixture", {}, 87}),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// The driver lacks the entry through which the host hands over its services; the load still
// succeeds with the default kind.
TEST_F(DriverLoader, ADriverWithoutSetVectorsRunsWithoutServices)
{
    installFixture("no_set_vectors_driver", camerasFile("plain.so"));
    auto tmpl = makeTemplate({{"Camera driver", "plain"}});
    DriverBinding driver;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u);
    EXPECT_TRUE(driver.loaded());
    EXPECT_EQ(driver.streamKind, 2u);
}

TEST_F(DriverLoader, LoadingTwiceKeepsTheDriverAndUnloadingClearsEverything)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}});
    DriverBinding driver;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u);
    // The counter lives inside the driver library, so it is read through a second handle on it.
    auto queryCalls = driverHook<uint32_t (*)()>(driver, "fixture_query_format_calls");
    const uint32_t calls = queryCalls();
    // A load on a binding that is already loaded returns 0 without calling QueryFormat again.
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u);
    EXPECT_EQ(queryCalls(), calls) << "a loaded driver is not asked again";

    // Codes other than load and unload return 0 and leave the binding untouched.
    EXPECT_EQ(LoadDriver(7, driver, &tmpl), 0u) << "other codes do nothing";
    EXPECT_TRUE(driver.loaded());

    // Unloading resets the loaded flag, the table and the stream kind together.
    EXPECT_EQ(LoadDriver(camera::kUnloadDriver, driver, &tmpl), 0u);
    EXPECT_FALSE(driver.loaded());
    EXPECT_TRUE(tableIsZero(driver.ops));
    EXPECT_EQ(driver.streamKind, 0u);
    // Unloading an empty binding is not an error.
    EXPECT_EQ(LoadDriver(camera::kUnloadDriver, driver, &tmpl), 0u) << "nothing loaded";
}

// ---- the service table and the motion-detect library ----------------------------------

TEST_F(DriverLoader, TheDriverGetsTheHostServices)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}});
    DriverBinding driver;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u);
    // The pointer the driver stored, read back through the driver's hook.
    const CamdrvHostServices *services = servicesSeenBy(driver);
    EXPECT_EQ(services->size, sizeof(CamdrvHostServices));
    ASSERT_TRUE(CAMDRV_HAS(services, HostQuery));
    uint32_t version = 0;
    // Query 0 writes a version word; the test pins the value the host reports.
    EXPECT_EQ(services->HostQuery(0, &version, nullptr, 0), 0u);
    EXPECT_EQ(version, 0x201u);
    EXPECT_TRUE(CAMDRV_HAS(services, FrameTime));
    EXPECT_TRUE(CAMDRV_HAS(services, ShowMessage));
    // The motion-detect slot is filled only when a motion-detect library has been loaded.
    EXPECT_EQ(services->MdProcess, nullptr) << "no motion-detect library named";
}

TEST_F(DriverLoader, TheMotionDetectLibraryIsLoadedOnceAndHandedToLaterCameras)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    installFixture("md_fixture", camerasFile("mdwire.so"));
    // Upper case in the template, lower case on disk: the name is matched without regard to case.
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}, {"Camera MD driver", "MDWIRE.DLL"}});
    DriverBinding first;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, first, &tmpl), 0u);
    // The entry stays remembered after the first load and is handed to later drivers.
    const CamdrvMdProcess entry = camera::motionDetectEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(servicesSeenBy(first)->MdProcess, entry);

    // With the file gone, a second load would fail: the second camera must not try.
    std::filesystem::remove(camerasFile("mdwire.so"));
    DriverBinding second;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, second, &tmpl), 0u);
    EXPECT_EQ(camera::motionDetectEntry(), entry);
    EXPECT_EQ(servicesSeenBy(second)->MdProcess, entry);
    // The md_fixture library answers the open operation with 0 even with null buffers, so the
    // entry really points into that library.
    EXPECT_EQ(entry(MDDRV_OP_OPEN, nullptr, 0, nullptr, 0), 0u) << "the entry is the library's";
    EXPECT_TRUE(m_queue.takeLogLines().empty());
}

TEST_F(DriverLoader, OnlyTheMotionDetectLibraryByItsNameIsLoadedByTheHost)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    installFixture("md_fixture", camerasFile("mdwire2.so"));
    installFixture("md_fixture", camerasFile("other.so"));
    // Only "mdwire.dll" in any case is loaded by the host; these other names load the camera
    // driver normally but leave the entry unset.
    for (const char *value : {"mdwire2.dll", "other.dll", "mdwire"}) {
        auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}, {"Camera MD driver", value}});
        DriverBinding driver;
        EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 0u) << value;
        EXPECT_EQ(camera::motionDetectEntry(), nullptr) << value << " is the driver's business";
    }
}

// A missing motion-detect library makes the result 126 and is logged, but the camera driver stays
// bound.
TEST_F(DriverLoader, AMissingMotionDetectLibraryKeepsTheCameraDriverLoaded)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}, {"Camera MD driver", "mdwire.dll"}});
    DriverBinding driver;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, driver, &tmpl), 126u);
    // The camera driver is not unloaded here; closing the camera does that.
    EXPECT_TRUE(driver.loaded()) << "closing the camera unloads it";
    EXPECT_NE(driver.ops.QueryFormat, nullptr);
    EXPECT_EQ(camera::motionDetectEntry(), nullptr);
    const auto lines = m_queue.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind("  Camera MD driver failed to load, rc= 126    nCamera MD driver was not found  dlopen: ", 0),
        0u)
        << lines[0];
}

// A motion-detect library lacking mddrv_Process is reported with 120 and not remembered, so the
// next camera loads again.
TEST_F(DriverLoader, AMotionDetectLibraryWithoutItsEntryIsTriedAgainByTheNextCamera)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    installFixture("md_no_entry", camerasFile("mdwire.so"));
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}, {"Camera MD driver", "mdwire.dll"}});
    DriverBinding first;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, first, &tmpl), 120u);
    EXPECT_TRUE(first.loaded());
    const auto lines = m_queue.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "  Camera MD driver's mddrv_Process is not exported, rc= 120  ");

    // The next camera finds a proper library (in another data folder, so the system loader
    // cannot hand back the old mapping by its name).
    testing_support::TempDir second;
    // Switching the data folder changes the full path, so the new file is mapped fresh and the
    // fixture's entry is found.
    platform::setDataFolder(second.path());
    installFixture("scripted_driver", second.file("cameras/jpgfeed.so"));
    installFixture("md_fixture", second.file("cameras/mdwire.so"));
    DriverBinding next;
    EXPECT_EQ(LoadDriver(camera::kLoadDriver, next, &tmpl), 0u);
    EXPECT_NE(camera::motionDetectEntry(), nullptr);
}

// Cameras already running on a library keep calling services while the next camera's load
// refreshes the library's table: no call may ever find a slot empty.
TEST_F(DriverLoader, RunningCamerasNeverSeeAnEmptySlotWhileTheTableIsRefreshed)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    auto tmpl = makeTemplate({{"Camera driver", "jpgfeed"}});
    DriverBinding running;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, running, &tmpl), 0u);
    const CamdrvHostServices *services = servicesSeenBy(running);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> emptySeen{0};
    std::atomic<uint32_t> calls{0};
    std::thread camera([&] {
        while (!stop.load()) {
            // Each slot is read once into a local, so the null check and the call use the same
            // pointer.
            auto frameTime = CAMDRV_SLOT(services, FrameTime);
            auto hostQuery = CAMDRV_SLOT(services, HostQuery);
            if (!frameTime || !hostQuery) {
                emptySeen.fetch_add(1);
                continue;
            }
            uint64_t stamp = 0;
            frameTime(&stamp);
            calls.fetch_add(1);
        }
    });
    // Fifty load and unload rounds give the camera thread many chances to hit a refresh.
    for (int i = 0; i < 50; ++i) {
        DriverBinding other;
        ASSERT_EQ(LoadDriver(camera::kLoadDriver, other, &tmpl), 0u);
        ASSERT_EQ(LoadDriver(camera::kUnloadDriver, other, &tmpl), 0u);
    }
    // Let the camera make at least one call after the last refresh (bounded: a camera that
    // only ever saw empty slots makes none).
    const uint32_t before = calls.load();
    // Ten seconds bound the wait, so a thread that only ever saw empty slots cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop.store(true);
    camera.join();
    // Any empty slot seen during a refresh fails here.
    EXPECT_EQ(emptySeen.load(), 0u);
}

// ---- what the host reads back ------------------------------------------------------------

struct MessageCase {
    const char *name;
    // Must equal the well-formed marker; 0xE55F, one off, is refused.
    uint16_t marker;
    // Byte count of the message; the text also ends at its first zero byte.
    uint16_t length;
    // Byte offset of the message inside the private area.
    uint32_t offset;
    const char *expected; // null: the host's own text
};

// No fixture needed: messageOrGeneric reads only the context and the area it is given.
class DriverMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(DriverMessages, AreTakenOnlyWhenWellFormed)
{
    const MessageCase &c = GetParam();
    std::vector<uint8_t> area(2048, 0);
    // This text is 61 bytes long, and its first 48 bytes end just after "401)".
    const char text[] = "Camera driver authentication failed (resp = 401), callerID= 0";
    // Placed so the copied bytes end exactly at byte 2048, the end of the area.
    std::memcpy(area.data() + 2000, text, 48); // the last 48 bytes of the area
    // Copied without its terminator; the zero bytes after it end the text.
    std::memcpy(area.data() + 100, text, sizeof text - 1);
    CamdrvDriverContext context{};
    context.messageMarker = c.marker;
    context.messageLength = c.length;
    context.messageOffset = c.offset;
    // Returns either the driver's message or the fallback text passed in.
    const std::string_view got =
        camera::messageOrGeneric(context, area.data(), static_cast<uint32_t>(area.size()), "Setup call failed");
    EXPECT_EQ(got, c.expected ? std::string_view(c.expected) : std::string_view("Setup call failed"));
}

// Lengths 1, 48, 61 and 200 are taken while 0, 1024 and 0xFFFF are refused; offset plus length
// must not pass the area end (2000 + 48 = 2048 fits, 2049 does not); 0xFFFFFFF8 + 16 wraps to 8 in
// 32 bits yet is still refused.
INSTANTIATE_TEST_SUITE_P(Contexts, DriverMessages,
                         testing::Values(MessageCase{"WellFormed", 0xE55E, 61, 100,
                                                     "Camera driver authentication failed (resp = 401), callerID= 0"},
                                         // the length counts bytes, the text may be shorter
                                         MessageCase{"LengthPastTheText", 0xE55E, 200, 100,
                                                     "Camera driver authentication failed (resp = 401), callerID= 0"},
                                         MessageCase{"OneByte", 0xE55E, 1, 100, "C"},
                                         // no marker, no message
                                         MessageCase{"NoMarker", 0xE55F, 61, 100, nullptr},
                                         MessageCase{"LengthZero", 0xE55E, 0, 100, nullptr},
                                         MessageCase{"Length1024", 0xE55E, 1024, 100, nullptr},
                                         MessageCase{"LengthMax", 0xE55E, 0xFFFF, 0, nullptr},
                                         // the text must lie inside the private area
                                         MessageCase{"EndsAtTheAreaEnd", 0xE55E, 48, 2000,
                                                     "Camera driver authentication failed (resp = 401)"},
                                         MessageCase{"RunsPastTheArea", 0xE55E, 49, 2000, nullptr},
                                         MessageCase{"OffsetPastTheArea", 0xE55E, 10, 4096, nullptr},
                                         // an offset that wraps round 32 bits must not come back inside
                                         MessageCase{"OffsetWraps", 0xE55E, 16, 0xFFFFFFF8u, nullptr},
                                         // a text of zeros says nothing
                                         MessageCase{"EmptyText", 0xE55E, 10, 10, nullptr}),
                         [](const testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

// The scripted driver writes "Message text" into its context on Setup; a "Message length" of 4000
// makes the same message unreadable.
TEST_F(DriverLoader, AGarbledMessageFromARealDriverFallsBackToTheHostText)
{
    installFixture("scripted_driver", camerasFile("jpgfeed.so"));
    auto good = makeTemplate({{"Camera driver", "jpgfeed"}, {"Message text", "no IP addr"}, {"Setup rc", "53"}});
    auto garbled = makeTemplate(
        {{"Camera driver", "jpgfeed"}, {"Message text", "no IP addr"}, {"Message length", "4000"}, {"Setup rc", "53"}});
    DriverBinding driver;
    ASSERT_EQ(LoadDriver(camera::kLoadDriver, driver, &good), 0u);
    std::vector<uint8_t> area(camera::kDefaultPrivateArea, 0);
    // One loaded driver serves both templates, since the scripted driver reads its items on each
    // call.
    for (auto *tmpl : {&good, &garbled}) {
        const auto items = camera::driverItems(*tmpl);
        CamdrvDriverContext context{};
        context.privateSize = static_cast<uint32_t>(area.size());
        context.privateArea = area.data();
        uint32_t value = 10;
        // Setup returns the scripted 53 whichever message it wrote.
        EXPECT_EQ(driver.ops.Setup(0, static_cast<uint32_t>(items.size()), items.data(), &value, 0, &context), 53u);
        const std::string_view text =
            camera::messageOrGeneric(context, area.data(), static_cast<uint32_t>(area.size()), "Setup call failed");
        EXPECT_EQ(text, tmpl == &good ? "no IP addr" : "Setup call failed");
    }
}

// The report is a 32-bit need at offset 8 followed by a 32-bit marker at offset 12, so it needs 16
// bytes; an all-zero area holds none.
TEST(DriverAnswers, FrameTooLargeIsReadOnlyFromAnAreaThatHoldsIt)
{
    std::vector<uint8_t> area(64, 0);
    EXPECT_EQ(camera::frameTooLargeNeed(area.data(), 64), std::nullopt);
    const uint32_t needed = 3000000;
    const uint32_t marker = 111;
    std::memcpy(area.data() + 8, &needed, 4);
    std::memcpy(area.data() + 12, &marker, 4);
    EXPECT_EQ(camera::frameTooLargeNeed(area.data(), 64), 3000000u);
    // 15 bytes end one short of the 16 the report takes.
    EXPECT_EQ(camera::frameTooLargeNeed(area.data(), 15), std::nullopt) << "the report does not fit";
    EXPECT_EQ(camera::frameTooLargeNeed(nullptr, 64), std::nullopt);
}

using camera::RunSizes;

struct SizeCase {
    const char *name;
    // The driver's wish for the frame buffer; 0 means none.
    uint32_t largestFrame;
    uint32_t privateSize;
    // True when the template already fixed the frame size, which overrides the driver's wish.
    bool templateSetSize;
    // True when a recording folder is set, which adds recording room to the private total.
    bool recordFolder;
    RunSizes expected;
};

class RunSizePlans : public testing::TestWithParam<SizeCase> {};

// Stream kind 2 is fixed; only the driver's size wishes and the two flags vary.
TEST_P(RunSizePlans, FollowTheDriverWithinThirtyTwoBits)
{
    const SizeCase &c = GetParam();
    CamdrvFormatDesc format{};
    format.streamKind = 2;
    format.largestFrame = c.largestFrame;
    format.privateSize = c.privateSize;
    const RunSizes got = camera::planRunSizes(format, camera::kDefaultFrameBuffer, c.templateSetSize, c.recordFolder);
    EXPECT_EQ(got.result, c.expected.result);
    EXPECT_EQ(got.frameBuffer, c.expected.frameBuffer);
    EXPECT_EQ(got.privateBase, c.expected.privateBase);
    EXPECT_EQ(got.privateTotal, c.expected.privateTotal);
}

// Wishes below the defaults are ignored; 70000 rounds up to 70656; with recording the total grows
// while the base stays 65536; 0xFFFFFF80 + 128 wraps to 0, so garbage sizes yield result 8 with
// every size zero.
INSTANTIATE_TEST_SUITE_P(
    Answers, RunSizePlans,
    testing::Values(SizeCase{"NoWishes", 0, 0, false, false, {0, 262144, 65536, 65536}},
                    // 50000 + 128 rounded up to 1 KB
                    SizeCase{"LargestFrame", 50000, 0, false, false, {0, 50176, 65536, 65536}},
                    SizeCase{"SmallFrameWishIgnored", 16000, 0, false, false, {0, 262144, 65536, 65536}},
                    SizeCase{"TemplateSetTheSize", 50000, 0, true, false, {0, 262144, 65536, 65536}},
                    SizeCase{"PrivateArea", 0, 70000, false, false, {0, 262144, 70656, 70656}},
                    SizeCase{"SmallPrivateWishIgnored", 0, 1000, false, false, {0, 262144, 65536, 65536}},
                    // 65536 + 1468800 rounded up to 1 KB
                    SizeCase{"Recording", 0, 0, false, true, {0, 262144, 65536, 1534976}},
                    // sizes that would wrap round 32 bits are refused as a failed allocation
                    SizeCase{"GarbageLargestFrame", 0xFFFFFF80u, 0, false, false, {8, 0, 0, 0}},
                    SizeCase{"GarbagePrivateSize", 0, 0xFFFFFFFFu, false, false, {8, 0, 0, 0}},
                    SizeCase{"GarbagePrivateWithRecording", 0, 0xFFF00000u, false, true, {8, 0, 0, 0}}),
    [](const testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// Names are cut to 40 UTF-16 units and values to 260.
TEST(DriverItems, AreCutToTheFixedSizesWithoutSplittingACharacter)
{
    config::TemplateRecord record;
    record.items.push_back({std::string(50, 'n'), std::string(300, 'v')});
    // 259 ASCII characters, then one that needs a surrogate pair: it does not fit whole.
    record.items.push_back({"Special", std::string(259, 'x') + "\xF0\x9F\x93\xB7"});
    const auto items = camera::driverItems(record);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::u16string(items[0].name).size(), 40u);
    EXPECT_EQ(std::u16string(items[0].value).size(), 260u);
    EXPECT_EQ(std::u16string(items[1].value).size(), 259u);
    // The value ends with a terminator right after the 259 kept units.
    EXPECT_EQ(items[1].value[259], 0);
}

TEST(DriverItems, CutAfterDllKeepsTheNameUpToItsFirstExtension)
{
    // Keeps the name's case up to the first ".dll", matched in any case, writes the extension in
    // lower case and drops everything after it; a name without ".dll" is unchanged.
    EXPECT_EQ(camera::cutAfterDll("JpgFeed.DLL.bak"), "JpgFeed.dll");
    EXPECT_EQ(camera::cutAfterDll("jpgfeed"), "jpgfeed");
    EXPECT_EQ(camera::cutAfterDll("a.dll.b.dll"), "a.dll");
}

} // namespace
