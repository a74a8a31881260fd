// Snapshots: the folder and name rules, and the whole road from the request through the frame
// hand-over, the 0x913E message and the snapshot thread to the file on disk.
#include "services/snapshot.h"

#include "tests/services/services_support.h"

#include "camera/camera_record.h"
#include "config/templates.h"
#include "services/service_threads.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <vector>

namespace {

// Builds a calendar time from its parts for the name and time tests.
platform::CalendarTime calendar(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms)
{
    platform::CalendarTime c;
    c.year = y;
    c.month = mo;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    c.second = s;
    c.milliseconds = ms;
    return c;
}

// A failed conversion fails the running test but still returns 0, so the caller goes on with a
// zero time.
uint64_t fileTime(const platform::CalendarTime &c)
{
    uint64_t t = 0;
    EXPECT_TRUE(platform::calendarToFileTime(c, t));
    return t;
}

// ---- names ------------------------------------------------------------------------------

struct NameCase {
    const char *name;
    std::string group; // the open group's name as the record holds it
    std::string camera;
    platform::CalendarTime time;
    std::string expected;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class SnapshotName : public testing::TestWithParam<NameCase> {};

TEST_P(SnapshotName, Composed)
{
    const NameCase &c = GetParam();
    // The group goes through snapshotGroupName first, as on the real snapshot path, before joining
    // camera, date and time.
    EXPECT_EQ(services::snapshotFileName(services::snapshotGroupName(c.group), c.camera, c.time), c.expected);
}

// Name layout: group, camera, YYYY_MMDD, HHMMSS, then a tenth digit: 0 ms gives .1, 112 gives .2,
// 500 gives .5 and 999 gives .9. A group starting with a blank or a non-ASCII byte becomes
// "badgrpname", an empty one "unkgrp". Strict rule traced: "x äuß€" gives "x__u__", one '_' each
// for the blank, "ä", "ß" and "€".
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotName,
    testing::Values(NameCase{"Example", "Lobby", "Door", calendar(2010, 11, 3, 14, 25, 30, 500),
                             "Lobby_Door_2010_1103_142530.5.jpg"},
                    NameCase{"SpacesBecomeUnderscores", "Main", "Front door", calendar(2024, 1, 2, 3, 4, 5, 0),
                             "Main_Front_door_2024_0102_030405.1.jpg"},
                    NameCase{"LastTenth", "Main", "Gate", calendar(2024, 12, 31, 23, 59, 59, 999),
                             "Main_Gate_2024_1231_235959.9.jpg"},
                    NameCase{"GroupStartsWithBlank", " Main", "Gate", calendar(2024, 1, 1, 0, 0, 0, 112),
                             "badgrpname_Gate_2024_0101_000000.2.jpg"},
                    NameCase{"GroupStartsWithNonAscii", "\xc3\x89tage", "Gate", calendar(2024, 1, 1, 0, 0, 0, 0),
                             "badgrpname_Gate_2024_0101_000000.1.jpg"},
                    NameCase{"NoGroup", "", "Gate", calendar(2024, 1, 1, 0, 0, 0, 0),
                             "unkgrp_Gate_2024_0101_000000.1.jpg"},
                    // The strict rule: one '_' per character, whatever its bytes; '@', '-', '.' stay.
                    NameCase{"StrictRule", "Ho/me:1", "Cam@B-2.x \xc3\xa4u\xc3\x9f\xe2\x82\xac",
                             calendar(2024, 1, 1, 0, 0, 0, 0), "Ho_me_1_Cam@B-2.x__u___2024_0101_000000.1.jpg"}),
    [](const testing::TestParamInfo<NameCase> &info) { return info.param.name; });

TEST(SnapshotTime, CameraOffset)
{
    const uint64_t t = fileTime(calendar(2024, 6, 1, 12, 0, 0, 250));
    // The offset is in minutes: +90 moves 12:00 to 13:30, and the milliseconds are kept.
    const platform::CalendarTime plus = services::snapshotTime(t, 90);
    EXPECT_EQ(plus.hour, 13);
    EXPECT_EQ(plus.minute, 30);
    EXPECT_EQ(plus.milliseconds, 250);
    // -780 minutes, thirteen hours back, lands at 23:00 the day before, while 781 is out of range
    // and leaves the hour at 12.
    EXPECT_EQ(services::snapshotTime(t, -780).hour, 23);
    EXPECT_EQ(services::snapshotTime(t, 781).hour, 12) << "an offset out of range counts as 0";
}

class SnapshotFolder : public testing::Test {
protected:
    testing_support::TempDir m_dir;
    // Declared after m_dir, so it is built after the directory exists and destroyed before it,
    // putting the data folder and preferences back first.
    services_test::ScopedSettings m_settings{m_dir.path()};
};

TEST_F(SnapshotFolder, DefaultAndOwnFolders)
{
    // Any value beginning with "default", in any case, means <data folder>/snapshots/; other
    // values get forward slashes and a closing '/'.
    EXPECT_EQ(services::snapshotFolder("default"), m_dir.path() + "/snapshots/");
    EXPECT_EQ(services::snapshotFolder("DEFAULT folder"), m_dir.path() + "/snapshots/");
    EXPECT_EQ(services::snapshotFolder("/srv/snaps"), "/srv/snaps/");
    EXPECT_EQ(services::snapshotFolder("D:\\snaps\\"), "D:/snaps/");
    EXPECT_EQ(services::snapshotFolder(""), "/");
    // Without a data folder even "default" resolves to "/".
    platform::setDataFolder("");
    EXPECT_EQ(services::snapshotFolder("default"), "/") << "no data folder: the root";
}

// ---- the road of a snapshot ---------------------------------------------------------------

class SnapshotRoad : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.path() + "/snapshots");
        // Camera slot 2 gets group "Main" and a template naming it "Front door", so every snapshot
        // name here begins "Main_Front_door_".
        m_template.items = {{"Camera name", "Front door"}};
        camera::CameraRecord *record = camera::cameraRecords().record(2);
        record->groupName = "Main";
        record->templateRecord = &m_template;
        config::Preferences prefs = config::preferences();
        // A nonzero beep kind plus a counting sound sink lets the tests see whether a failed
        // snapshot sounded the event beep.
        prefs.beepKind = 7;
        config::setPreferences(prefs);
        config::eventBeeper().setSoundSink([this](uint32_t, uint32_t, uint32_t) { ++m_beeps; });
    }
    void TearDown() override
    {
        // Waits for the service threads before undoing the camera record and the sound sink, so no
        // running snapshot meets a half-reset state.
        EXPECT_EQ(services::waitForServiceThreads(10000), 0u);
        config::eventBeeper().setSoundSink(nullptr);
        camera::CameraRecord *record = camera::cameraRecords().record(2);
        record->groupName.clear();
        record->templateRecord = nullptr;
        services::cancelSnapshot(2);
    }

    // Hands the posted 0x913E messages to the main thread's handler and waits for the threads.
    void serve()
    {
        // Each posted message must be one that handleSnapshotMessage accepts; the wait then lets
        // the snapshot thread finish writing before the test reads the file.
        for (const platform::Message &m : m_queue.take())
            EXPECT_TRUE(services::handleSnapshotMessage(m));
        EXPECT_EQ(services::waitForServiceThreads(10000), 0u);
    }

    testing_support::TempDir m_dir;
    services_test::ScopedSettings m_settings{m_dir.path()};
    services_test::RecordingQueue m_queue;
    config::TemplateRecord m_template;
    // Atomic because beeps may come from a service thread while the test reads the count.
    std::atomic<int> m_beeps{0};
};

// Not a decodable picture: the test expects exactly these bytes on disk, so a JPEG frame is stored
// as it came.
const std::string kJpeg = "\xff\xd8\xff\xe0 not decoded, written as it came \xff\xd9";

TEST_F(SnapshotRoad, JpegWrittenAsItCameAndASecondInTheSameTenthFails)
{
    const uint64_t t = fileTime(calendar(2024, 5, 6, 7, 8, 9, 450));
    const auto *bytes = reinterpret_cast<const uint8_t *>(kJpeg.data());
    // Without a pending request the frame is refused.
    EXPECT_FALSE(services::takeJpegSnapshot(2, t, 0, bytes, kJpeg.size(), 640, 480)) << "none pending";
    ASSERT_TRUE(services::requestSnapshot(2));
    EXPECT_FALSE(services::requestSnapshot(2)) << "one pending at a time";
    // Taking the frame clears the pending request.
    ASSERT_TRUE(services::takeJpegSnapshot(2, t, 0, bytes, kJpeg.size(), 640, 480));
    EXPECT_FALSE(services::snapshotPending(2));
    serve();

    const std::string path = m_dir.path() + "/snapshots/Main_Front_door_2024_0506_070809.5.jpg";
    EXPECT_EQ(testing_support::readFileOrEmpty(path), kJpeg);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Seconds times 10^7 plus nanoseconds / 100 gives 100 ns units since the Unix epoch; adding
    // kUnixEpochFileTime turns that into the file-time count used by t.
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull + st.st_mtim.tv_nsec / 100 +
                  platform::kUnixEpochFileTime,
              t)
        << "the frame time is the file's modification time";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(m_beeps.load(), 0);
    const uint32_t taken = services::lastSnapshotTick(2);
    // The mark shows for ticks up to 1999 after the snapshot, ends at 2000, and applies only to
    // the camera that took it.
    EXPECT_TRUE(services::snapshotMarkShown(2, taken + 1999));
    EXPECT_FALSE(services::snapshotMarkShown(2, taken + 2000));
    EXPECT_FALSE(services::snapshotMarkShown(3, taken));

    // 60 ms later: the same second and the same tenth, so the same name. It is not overwritten.
    ASSERT_TRUE(services::requestSnapshot(2));
    const std::string other = "\xff\xd8 another picture \xff\xd9";
    // 600000 units of 100 ns make the 60 ms of the comment above.
    ASSERT_TRUE(services::takeJpegSnapshot(2, t + 600000, 0, reinterpret_cast<const uint8_t *>(other.data()),
                                           other.size(), 640, 480));
    // The request is pulled off the queue and written directly instead of through serve, so its
    // return code can be checked: 183 because the name is taken.
    services::SnapshotRequest request = *services::snapshotRequestOf(m_queue.take().at(0));
    EXPECT_EQ(services::writeSnapshot(request), 183u);
    EXPECT_EQ(testing_support::readFileOrEmpty(path), kJpeg);
    EXPECT_EQ(m_beeps.load(), 1) << "a failed snapshot sounds the event beep";
}

TEST_F(SnapshotRoad, DecodedBitmapIsEncoded)
{
    // Rows carry 16 bytes of padding, so the stride differs from width * 4 and the encoder must
    // follow the stride.
    const int width = 64, height = 48, stride = width * 4 + 16;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
            // At x = 20, y = 10 this gives B = 80 and G = 50 with R = 200, the values checked
            // after decoding within 12 for JPEG loss.
            p[0] = static_cast<uint8_t>(x * 4); // B
            p[1] = static_cast<uint8_t>(y * 5); // G
            p[2] = 200;                         // R
            p[3] = 0xFF;
        }
    const uint64_t t = fileTime(calendar(2024, 5, 6, 7, 8, 9, 0));
    ASSERT_TRUE(services::requestSnapshot(2));
    // An offset of 60 minutes moves 07:08:09 to the 080809 in the expected file name.
    ASSERT_TRUE(services::takeBitmapSnapshot(2, t, 60, pixels.data(), width, height, stride, 32));
    serve();
    const std::string jpeg =
        testing_support::readFileOrEmpty(m_dir.path() + "/snapshots/Main_Front_door_2024_0506_080809.1.jpg");
    ASSERT_FALSE(jpeg.empty());
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    EXPECT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size(), &w, &h,
                                  &sub, &space),
              0);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    EXPECT_EQ(tjDecompress2(handle, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size(), rgb.data(),
                            width, 0, height, TJPF_RGB, 0),
              0);
    tjDestroy(handle);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_NEAR(rgb[(10 * width + 20) * 3 + 0], 200, 12); // R
    EXPECT_NEAR(rgb[(10 * width + 20) * 3 + 1], 50, 12);  // G
    EXPECT_NEAR(rgb[(10 * width + 20) * 3 + 2], 80, 12);  // B

    services::SnapshotRequest odd;
    odd.camWin = 2;
    odd.kind = 16;
    odd.width = 2;
    odd.height = 2;
    odd.data.assign(8, 0);
    // A request of kind 16 with a 2 x 2 size and 8 zero bytes is refused with 120.
    EXPECT_EQ(services::writeSnapshot(odd), 120u);
}

TEST_F(SnapshotRoad, MissingFolderFailsWithABeep)
{
    config::Preferences prefs = config::preferences();
    // A snapshot path that does not exist replaces the default folder.
    prefs.snapshotPath = m_dir.path() + "/not/there";
    config::setPreferences(prefs);
    services::SnapshotRequest request;
    request.camWin = 2;
    request.frameTime = fileTime(calendar(2024, 5, 6, 7, 8, 9, 0));
    request.data.assign(kJpeg.begin(), kJpeg.end());
    // The write fails with 2, beeps once and does not create the missing folders.
    EXPECT_EQ(services::writeSnapshot(request), 2u);
    EXPECT_EQ(m_beeps.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/not"));
}

TEST(SnapshotMessage, BlockMustMatchItsLength)
{
    platform::Message m;
    m.id = platform::msg::kSnapshot;
    m.block.reset(new char[8]());
    m.lParam = 8;
    // A zeroed 8-byte block with lParam 8 still yields no request.
    EXPECT_FALSE(services::snapshotRequestOf(m).has_value());
    m.id = platform::msg::kErrorLog;
    // handleSnapshotMessage returns false for any id other than the snapshot one.
    EXPECT_FALSE(services::handleSnapshotMessage(m)) << "not a snapshot message";
}

} // namespace
