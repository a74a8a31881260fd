/*
 * Checks that app::cameraStatusLines renders a line for a camera record that has a status, in the
 * form "CW  2  <group><camera>  " followed by the status word, counters and the last result code.
 * The table sets record 2 to connecting with one result code per case. Known codes get a short
 * meaning after the number, and an unknown one (4242) shows the number alone. The status is set
 * back to 0 after rendering, so the shared record does not show up in other tests, such as the one
 * that expects no output at all.
 */
#include "app/status_lines.h"

#include "camera/camera_record.h"

#include <gtest/gtest.h>

namespace {

struct ResultCase {
    uint32_t code;
    const char *shown; // what follows "CW  2  <Front><Caf\xC3\xA9 door>  "
};

class StatusLineTable : public testing::TestWithParam<ResultCase> {};

// The number stays (logs and support speak in numbers); the words say what went wrong.
TEST_P(StatusLineTable, ResultIsShownWithItsMeaning)
{
    const ResultCase &c = GetParam();
    camera::CameraRecord &r = *camera::cameraRecords().record(2);
    r.groupName = "Front";
    r.cameraName = "Caf\xC3\xA9 door";
    r.status = camera::kStatusConnecting;
    r.lastResult = c.code;
    const std::string lines = app::cameraStatusLines();
    // Cleared before the comparison, so a failing EXPECT_EQ still leaves the record without a
    // status.
    r.status = 0;
    EXPECT_EQ(lines, std::string("CW  2  <Front><Caf\xC3\xA9 door>  ") + c.shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusLineTable,
    testing::Values(ResultCase{0, "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 0"},
                    ResultCase{10061,
                               "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 10061 connection refused"},
                    ResultCase{401, "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 401 authentication failed"},
                    ResultCase{2, "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 2 file not found"},
                    ResultCase{503, "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 503 HTTP status"},
                    ResultCase{4242, "Connecting  frames 0  0.0 fps  0.00 Mbps  last 0 B  rc 4242"}));

TEST(StatusLines, NoLineWithoutAStatus)
{
    EXPECT_EQ(app::cameraStatusLines(), "");
}

} // namespace
