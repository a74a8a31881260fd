/*
 * Checks the service table that camera::buildHostServices fills for camera drivers, calling each
 * service through its function pointer as a driver would. It covers the table's layout and size,
 * HostQuery, StatusFlags, the FrameTime clock, the ADPCM and AAC decoders, the socket and
 * authorization helpers, and the posts to the main thread. Several services read process-wide
 * state that the fixtures replace in SetUp and put back in TearDown: the modetect setting source,
 * the camera registry, the frame clock's sources, the exiting flag and the audio decoders. Every
 * service tested with a pointer to address 16 returns kAccessViolation or a failure value instead
 * of crashing.
 */
#include "camera/host_services.h"

#include "fixture_support.h"
#include "platform/process_state.h"
#include "tests/support/scripted_prompt.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using camera_test::RecordingQueue;

namespace {

// The value services return when a driver passes a pointer they cannot read or write, such as
// address 16 in these tests.
constexpr uint32_t kAccessViolation = 0xC0000005;

// Builds a table at its full size; md goes into MdProcess and is null by default.
CamdrvHostServices services(CamdrvMdProcess md = nullptr)
{
    CamdrvHostServices table;
    camera::buildHostServices(table, md);
    return table;
}

// ---- the table ------------------------------------------------------------------------

uint32_t fakeMd(uint32_t, CamdrvMdRecord *, uint32_t, const CamdrvTemplateItem *, uint32_t)
{
    // Never called; only its address is compared with MdProcess.
    return 0;
}

TEST(HostServiceTable, HoldsEveryServiceTheMotionDetectEntryAndNothingElse)
{
    const CamdrvHostServices t = services(&fakeMd);
    // When no smaller size is given, size reports the whole struct.
    EXPECT_EQ(t.size, sizeof(CamdrvHostServices));
    EXPECT_EQ(t.reserved0, nullptr);
    EXPECT_EQ(t.reserved1, nullptr);
    EXPECT_EQ(t.MdProcess, &fakeMd);
    // every other slot from 2 on is a service
    const auto *slots = reinterpret_cast<const void *const *>(reinterpret_cast<const uint8_t *>(&t) + 8);
    for (int i = 2; i < 25; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(services().MdProcess, nullptr);
}

TEST(HostServiceTable, ASmallerSizeGivesTheTableAnOlderHostBuilt)
{
    CamdrvHostServices t;
    // Built at the base size: NetWaitReadable is filled, while PostToWindow and ShowMessage stay
    // null.
    camera::buildHostServices(t, &fakeMd, CAMDRV_HOST_SERVICES_BASE_SIZE);
    EXPECT_EQ(t.size, CAMDRV_HOST_SERVICES_BASE_SIZE);
    EXPECT_NE(t.NetWaitReadable, nullptr);
    EXPECT_EQ(t.PostToWindow, nullptr);
    EXPECT_EQ(t.ShowMessage, nullptr);
}

// ---- HostQuery ------------------------------------------------------------------------

class HostQuery : public testing::Test {
protected:
    void SetUp() override
    {
        // The source captures this, so a test that changes m_setting changes what code 1 reports
        // next.
        camera::setModetectSettingSource([this] { return m_setting; });
    }
    // An empty function puts the default source back for the tests that follow.
    void TearDown() override { camera::setModetectSettingSource({}); }
    std::string m_setting = "INADDR_ANY:80";
    CamdrvHostServices m_t = services();
};

TEST_F(HostQuery, CodeZeroGivesTheInterfaceVersion)
{
    uint32_t version = 0;
    EXPECT_EQ(m_t.HostQuery(0, &version, nullptr, 0), 0u);
    EXPECT_EQ(version, 513u);
    // The version needs its out pointer; a null one gives 87.
    EXPECT_EQ(m_t.HostQuery(0, nullptr, nullptr, 0), 87u);
}

TEST_F(HostQuery, CodeOneCopiesTheSettingOnlyWhenItFits)
{
    char buffer[32];
    // Filled with '#' so that an untouched buffer can be told from a written one.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(m_t.HostQuery(1, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "INADDR_ANY:80");

    // 13 characters need 14 bytes: a 13-byte buffer is left alone, and the call still succeeds
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(m_t.HostQuery(1, nullptr, buffer, 13), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(m_t.HostQuery(1, nullptr, buffer, 14), 0u);
    EXPECT_STREQ(buffer, "INADDR_ANY:80");
    // A null buffer of size 0 also succeeds, with nothing written.
    EXPECT_EQ(m_t.HostQuery(1, nullptr, nullptr, 0), 0u);

    m_setting = "off";
    EXPECT_EQ(m_t.HostQuery(1, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "off");
}

TEST_F(HostQuery, OtherCodesAreRefused)
{
    uint32_t value = 0;
    char buffer[32];
    // Code 2 and all ones both give 87, the same answer as a missing version pointer.
    EXPECT_EQ(m_t.HostQuery(2, &value, buffer, sizeof buffer), 87u);
    EXPECT_EQ(m_t.HostQuery(0xFFFFFFFF, &value, buffer, sizeof buffer), 87u);
}

TEST_F(HostQuery, ABadBufferFaultsIntoACodeNotACrash)
{
    EXPECT_EQ(m_t.HostQuery(1, nullptr, reinterpret_cast<char *>(16), 100), kAccessViolation);
}

TEST(HostQueryDefault, ReportsThePreferenceSetting)
{
    // No setting source is installed here, so code 1 reports the preference's own value.
    CamdrvHostServices t = services();
    char buffer[100];
    EXPECT_EQ(t.HostQuery(1, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "INADDR_ANY:80");
}

// ---- StatusFlags ----------------------------------------------------------------------

class FakeRegistry final : public camera::CameraRegistry {
public:
    // A result of 0 stands for a thread that is not a camera thread. Flags are known only for the
    // calling camera, and only camera 25 has its recording paused.
    uint32_t cameraOfCallingThread() const override { return m_callingCamera; }
    uint32_t statusFlags(uint32_t camera) const override { return camera == m_callingCamera ? m_flags : 0; }
    uint32_t recordingPaused(uint32_t camera) const override { return camera == 25 ? 1 : 0; }

    uint32_t m_callingCamera = 0;
    uint32_t m_flags = 0;
};

class StatusFlags : public testing::Test {
protected:
    void SetUp() override { camera::setCameraRegistry(&m_registry); }
    void TearDown() override
    {
        camera::setCameraRegistry(nullptr);
        // The exiting flag is process state; it is cleared so that later tests start without it.
        platform::clearExitingForTests();
    }
    FakeRegistry m_registry;
    CamdrvHostServices m_t = services();
};

TEST_F(StatusFlags, AThreadThatIsNoCameraThreadGetsZero)
{
    uint32_t flags = 0xFFFF;
    platform::setExiting();
    // Even with the exiting flag set, a caller that is not a camera thread gets 0 in flags, and so
    // does any caller once no registry is installed.
    EXPECT_EQ(m_t.StatusFlags(0, &flags), 0u);
    EXPECT_EQ(flags, 0u);
    camera::setCameraRegistry(nullptr);
    flags = 0xFFFF;
    EXPECT_EQ(m_t.StatusFlags(0, &flags), 0u);
    EXPECT_EQ(flags, 0u);
}

TEST_F(StatusFlags, ACameraThreadGetsItsFlagsAndTheExitingBit)
{
    m_registry.m_callingCamera = 3;
    // The unknown high bit is dropped from the answer, while the known flags pass through.
    m_registry.m_flags = CAMDRV_STATUS_STOP | CAMDRV_STATUS_DECODED | 0x80000000u; // an unknown bit
    uint32_t flags = 0;
    EXPECT_EQ(m_t.StatusFlags(0, &flags), 0u);
    EXPECT_EQ(flags, CAMDRV_STATUS_STOP | CAMDRV_STATUS_DECODED);
    platform::setExiting();
    EXPECT_EQ(m_t.StatusFlags(0, &flags), 0u);
    EXPECT_EQ(flags, CAMDRV_STATUS_STOP | CAMDRV_STATUS_DECODED | CAMDRV_STATUS_EXITING);
}

TEST_F(StatusFlags, CodeOneAnswersForACameraNumberInRange)
{
    // Code 1 reads a camera number from value and writes back whether that camera's recording is
    // paused: 25 is and 1 is not. The numbers 0, 26 and all ones are refused with 87, and value is
    // left as it was.
    uint32_t value = 25;
    EXPECT_EQ(m_t.StatusFlags(1, &value), 0u);
    EXPECT_EQ(value, 1u);
    value = 1;
    EXPECT_EQ(m_t.StatusFlags(1, &value), 0u);
    EXPECT_EQ(value, 0u);
    for (uint32_t bad : {0u, 26u, 0xFFFFFFFFu}) {
        value = bad;
        EXPECT_EQ(m_t.StatusFlags(1, &value), 87u) << bad;
        EXPECT_EQ(value, bad);
    }
    EXPECT_EQ(m_t.StatusFlags(1, nullptr), 87u);
    EXPECT_EQ(m_t.StatusFlags(2, &value), 87u);
}

// ---- FrameTime ------------------------------------------------------------------------

uint64_t g_system = 0;
uint32_t g_tick = 0;
// The clock's sources read these globals, so each test moves time by changing them.
uint64_t fakeSystem()
{
    return g_system;
}
uint32_t fakeTick()
{
    return g_tick;
}

// One millisecond is 10,000 units of 100 ns.
constexpr uint64_t kMs = 10000; // 100-ns units

class FrameTime : public testing::Test {
protected:
    void SetUp() override
    {
        g_system = 132000000000000000ULL;
        // 0xFFFFFF00 is 256 ticks short of the 32-bit wrap, so adding 0x200 later crosses it.
        g_tick = 0xFFFFFF00u; // near the wrap, as a long-running machine has it
        // reset() drops the base left by the previous test before the sources are set.
        camera::frameClock().reset();
        camera::frameClock().setSources(&fakeSystem, &fakeTick);
    }
    void TearDown() override
    {
        camera::frameClock().setSources(nullptr, nullptr);
        camera::frameClock().reset();
    }
    uint64_t call(uint64_t in = 0)
    {
        // FrameTime reads and writes one 64-bit stamp; in is what the caller passes, and all ones
        // asks for a fresh base.
        uint64_t stamp = in;
        EXPECT_EQ(m_t.FrameTime(&stamp), 0u);
        return stamp;
    }
    CamdrvHostServices m_t = services();
};

TEST_F(FrameTime, TwoCallsWithinOneMillisecondGetTheSameStamp)
{
    const uint64_t first = call();
    EXPECT_EQ(first, g_system) << "the first call takes the system time as its base";
    // 4000 units is 0.4 ms, and with the tick unchanged the stamp repeats.
    g_system += 4000; // 0.4 ms later, same tick
    EXPECT_EQ(call(), first);
}

TEST_F(FrameTime, FollowsTheTickFromItsBase)
{
    const uint64_t first = call();
    // the system clock jitters by 20 ms against the tick: the stamps stay on the tick
    g_tick += 40;
    g_system += 60 * kMs;
    // The stamp moves by the tick's 40 ms, not the system clock's 60 ms, because the 20 ms gap is
    // under the 32 ms limit.
    EXPECT_EQ(call(), first + 40 * kMs);
    g_tick += 0x200; // across the tick's wrap
    g_system += 0x200 * kMs;
    // The tick counts on across its 32-bit wrap, so the stamp moves a further 0x200 = 512 ms.
    EXPECT_EQ(call(), first + (40 + 0x200) * kMs);
}

TEST_F(FrameTime, TakesTheSystemTimeAgainAt32MillisecondsOfDrift)
{
    const uint64_t first = call();
    g_tick += 10;
    g_system += (10 + 31) * kMs + 9999; // 31.9999 ms apart: still the estimate
    // The tick estimate is first + 10 ms and the system time is first + 41.9999 ms. They are
    // 31.9999 ms apart, so the estimate stands.
    EXPECT_EQ(call(), first + 10 * kMs);
    g_tick += 10;
    g_system += 10 * kMs + 1; // now 32 ms apart
    // The tick estimate is first + 20 ms and the system time is first + 52 ms. The 32 ms gap makes
    // the system time the new base.
    EXPECT_EQ(call(), g_system);
    g_tick += 5;
    g_system -= 40 * kMs; // the system clock stepped back
    // From that base the tick gives 57 ms past first while the system clock gives 12 ms. They are
    // 45 ms apart the other way, so the system time is taken again.
    EXPECT_EQ(call(), g_system);
}

TEST_F(FrameTime, AllOnesAfterAMinuteAsksForAFreshBase)
{
    call();
    g_tick += 59999;
    // 59,999 ms of ticks since the base, with the system clock 5 ms off: the all-ones request is
    // still answered with the estimate.
    g_system += 59999 * kMs + 5 * kMs;
    const uint64_t estimate = call(~0ULL);
    EXPECT_NE(estimate, g_system) << "under a minute: the estimate";
    g_tick += 60000;
    g_system += 60000 * kMs + 5 * kMs;
    // At 119,999 ms since the base, the same request gets the system time.
    EXPECT_EQ(call(~0ULL), g_system);
}

TEST_F(FrameTime, RefusesANullPointerAndFaultsIntoACode)
{
    EXPECT_EQ(m_t.FrameTime(nullptr), 87u);
    EXPECT_EQ(m_t.FrameTime(reinterpret_cast<uint64_t *>(16)), kAccessViolation);
    // the clock's lock was not left held
    call();
}

// ---- ADPCM ----------------------------------------------------------------------------

// 16 codes decoded by an independent IMA ADPCM decoder (high nibble first, from a fresh state).
const uint8_t kAdpcmIn[16] = {0x00, 0x17, 0x7f, 0x80, 0x3c, 0xf1, 0x08, 0x77,
                              0x77, 0x77, 0x99, 0xab, 0x12, 0x34, 0xfe, 0xdc};
// Two samples per input byte, so 16 bytes give 32.
const int16_t kAdpcmOut[32] = {0,    0,     1,    12,   42,   -21,   -30,  -22,    30,     -31,   -154,
                               -102, -86,   -100, 99,   529,  1454,  3441, 7701,   16832,  12917, 9358,
                               3965, -2898, -224, 3828, 8984, 15011, 2854, -19731, -32768, -32768};

std::vector<int16_t> samples(const std::vector<uint8_t> &bytes)
{
    // The bytes are read as 16-bit samples in host byte order; an odd last byte is dropped.
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

class AdpcmDecode : public testing::Test {
protected:
    std::vector<int16_t> decode(uint32_t order, const uint8_t *in, uint32_t n, CamdrvAdpcmState &state)
    {
        // Each input byte yields 4 output bytes. Eight spare bytes of 0xEE show whether the
        // service wrote beyond n * 4.
        std::vector<uint8_t> out(n * 4 + 8, 0xEE);
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(m_t.AdpcmDecode(order, in, n, out.data(), &length, &state), 0u);
        // length goes in as the room available and comes back as the number of bytes written.
        EXPECT_EQ(length, n * 4);
        EXPECT_EQ(out[n * 4], 0xEE) << "nothing written behind the samples";
        out.resize(length);
        return samples(out);
    }
    CamdrvHostServices m_t = services();
};

TEST_F(AdpcmDecode, DecodesKnownCodesHighNibbleFirst)
{
    CamdrvAdpcmState state{};
    EXPECT_EQ(decode(1, kAdpcmIn, 16, state), std::vector<int16_t>(kAdpcmOut, kAdpcmOut + 32));
    // The state records that it is initialised and keeps the last sample, -32768, as its
    // predictor.
    EXPECT_EQ(state.initialised, 1);
    EXPECT_EQ(state.predictor, -32768);
}

TEST_F(AdpcmDecode, OrderZeroTakesTheLowNibbleFirst)
{
    uint8_t swapped[16];
    // Swapping each byte's nibbles and decoding with order 0 gives the same samples as order 1 on
    // the original bytes.
    for (int i = 0; i < 16; ++i)
        swapped[i] = static_cast<uint8_t>((kAdpcmIn[i] << 4) | (kAdpcmIn[i] >> 4));
    CamdrvAdpcmState state{};
    EXPECT_EQ(decode(0, swapped, 16, state), std::vector<int16_t>(kAdpcmOut, kAdpcmOut + 32));
}

TEST_F(AdpcmDecode, TheStateCarriesFromOneCallToTheNext)
{
    CamdrvAdpcmState state{};
    // Order 7 decodes like order 1 here. Splitting after 5 bytes gives the same 32 samples only if
    // the step and predictor carry over in state.
    std::vector<int16_t> got = decode(7, kAdpcmIn, 5, state);
    const std::vector<int16_t> rest = decode(7, kAdpcmIn + 5, 11, state);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, std::vector<int16_t>(kAdpcmOut, kAdpcmOut + 32));
}

TEST_F(AdpcmDecode, CutsTheInputTo1200BytesAndNeverWritesPastTheOutput)
{
    std::vector<uint8_t> in(1500, 0x11);
    std::vector<uint8_t> out(6000);
    CamdrvAdpcmState state{};
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(m_t.AdpcmDecode(0, in.data(), 1500, out.data(), &length, &state), 0u);
    // 1500 bytes are cut to 1200, and 1200 * 4 = 4800 bytes of samples.
    EXPECT_EQ(length, 4800u);

    length = 4799; // one byte short
    // 4799 bytes cannot hold the 4800 bytes due, so the call gives 111. A null input, length or
    // state gives 87.
    EXPECT_EQ(m_t.AdpcmDecode(0, in.data(), 1500, out.data(), &length, &state), 111u);
    EXPECT_EQ(m_t.AdpcmDecode(0, nullptr, 10, out.data(), &length, &state), 87u);
    EXPECT_EQ(m_t.AdpcmDecode(0, in.data(), 10, out.data(), nullptr, &state), 87u);
    EXPECT_EQ(m_t.AdpcmDecode(0, in.data(), 10, out.data(), &length, nullptr), 87u);
}

TEST_F(AdpcmDecode, AGarbledStateIsClampedNotFollowed)
{
    CamdrvAdpcmState state{};
    state.initialised = 1;
    // After the call the index is back within 88.
    state.stepIndex = 200; // no such step
    std::vector<uint8_t> out(64);
    uint32_t length = 64;
    EXPECT_EQ(m_t.AdpcmDecode(0, kAdpcmIn, 16, out.data(), &length, &state), 0u);
    EXPECT_LE(state.stepIndex, 88);
}

// ---- AAC ------------------------------------------------------------------------------

// One second of a 440 Hz tone encoded by libavcodec's own AAC encoder: the raw frames and
// the AudioSpecificConfig word.
struct AacStream {
    // frames are the raw AAC frames and config is the two-byte AudioSpecificConfig as one word;
    // rate and channels are what the encoder is opened with.
    std::vector<std::vector<uint8_t>> frames;
    uint32_t config = 0;
    int sampleRate = 16000;
    int channels = 1;
};

AacStream encodeTone()
{
    AacStream stream;
    // If there is no AAC encoder, or it fails to open, frames stay empty and config stays 0, which
    // makes AacDecode's SetUp skip.
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return stream;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = stream.sampleRate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&ctx->ch_layout, stream.channels);
    ctx->bit_rate = 32000;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return stream;
    }
    if (ctx->extradata_size >= 2)
        stream.config = (static_cast<uint32_t>(ctx->extradata[0]) << 8) | ctx->extradata[1];
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    // Each AVFrame carries one encoder frame's worth of samples.
    frame->nb_samples = ctx->frame_size;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    int64_t t = 0;
    // Moves every packet the encoder has ready into frames.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            stream.frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    // One second of input in whole frames: with 1024-sample frames that is 16000 / 1024 = 15
    // frames, or 15,360 samples.
    for (int n = 0; n < stream.sampleRate / ctx->frame_size; ++n) {
        av_frame_make_writable(frame);
        auto *data = reinterpret_cast<float *>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i, ++t)
            data[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / stream.sampleRate);
        frame->pts = t;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    // A null frame flushes the encoder, so its delayed packets are drained too.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return stream;
}

// The 7-byte ADTS header (ISO 14496-3 1.A.2) for an AAC-LC frame.
std::vector<uint8_t> withAdts(const std::vector<uint8_t> &raw, uint32_t config)
{
    // The top 5 bits hold the object type, and ADTS stores it minus 1.
    const uint32_t profile = (config >> 11) - 1; // object type 2 (LC) -> 1
    // For LC at 16 kHz mono the word is 2 << 11 | 8 << 7 | 1 << 3 = 0x1408, which gives profile 1,
    // rate index 8 and one channel.
    const uint32_t rateIndex = (config >> 7) & 15;
    const uint32_t channels = (config >> 3) & 15;
    // The frame length counts the 7 header bytes, and its 13 bits are split 2 + 8 + 3 across bytes
    // 3 to 5.
    const uint32_t length = static_cast<uint32_t>(raw.size()) + 7;
    // 0xFF 0xF1 is the sync word with MPEG-4 and no CRC. 0x1F and 0xFC set the buffer fullness to
    // all ones and mark one raw block.
    std::vector<uint8_t> out = {0xFF,
                                0xF1,
                                static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | (channels >> 2)),
                                static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                                static_cast<uint8_t>((length >> 3) & 0xFF),
                                static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                                0xFC};
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

class AacDecode : public testing::Test {
protected:
    void SetUp() override
    {
        m_stream = encodeTone();
        // Fewer than ten frames, or no configuration word, means the encoder was not usable.
        if (m_stream.frames.size() < 10 || m_stream.config == 0)
            GTEST_SKIP() << "libavcodec has no AAC encoder here";
        camera::setCameraRegistry(&m_registry);
        // Decoders belong to the calling camera, so every call here acts as camera 5.
        m_registry.m_callingCamera = 5;
    }
    void TearDown() override
    {
        // Drops every decoder created, so none is left for the next test.
        camera::releaseAllAudioDecoders();
        camera::setCameraRegistry(nullptr);
    }

    // Decodes every frame; returns the loudest sample of the second half.
    int decodeAll(uint32_t flags, uint8_t *state)
    {
        int loudest = 0;
        std::vector<uint8_t> out(8192);
        for (size_t i = 0; i < m_stream.frames.size(); ++i) {
            // ADTS frames get a header built from the configuration word; raw frames go in as
            // encoded.
            const std::vector<uint8_t> in =
                flags == CAMDRV_AAC_ADTS ? withAdts(m_stream.frames[i], m_stream.config) : m_stream.frames[i];
            uint32_t length = static_cast<uint32_t>(out.size());
            uint32_t format = 0;
            const uint32_t result = m_t.AacDecode(flags, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                  &length, &format, state, m_stream.config);
            EXPECT_EQ(result, 0u) << "frame " << i;
            if (result != 0)
                return -1;
            EXPECT_EQ(length, 1024u * 2) << "1024 mono samples";
            // The expected format is 16000 with 1 in bit 24, matching the mono 16 kHz stream.
            EXPECT_EQ(format, 16000u | (1u << 24));
            // Only the second half is measured, leaving out the decoder's start.
            if (i >= m_stream.frames.size() / 2) {
                for (int16_t s : samples(std::vector<uint8_t>(out.begin(), out.begin() + length)))
                    loudest = std::max(loudest, std::abs(static_cast<int>(s)));
            }
        }
        return loudest;
    }

    AacStream m_stream;
    FakeRegistry m_registry;
    CamdrvHostServices m_t = services();
    std::vector<uint8_t> m_state = std::vector<uint8_t>(CAMDRV_AAC_STATE_SIZE, 0);
};

TEST_F(AacDecode, DecodesRawFramesWithTheConfigurationWord)
{
    const int loudest = decodeAll(CAMDRV_AAC_RAW, m_state.data());
    // a tone at half scale comes back near 16384
    EXPECT_GT(loudest, 12000);
    EXPECT_LT(loudest, 21000);
}

TEST_F(AacDecode, DecodesAdtsFrames)
{
    const int loudest = decodeAll(CAMDRV_AAC_ADTS, m_state.data());
    EXPECT_GT(loudest, 12000);
    EXPECT_LT(loudest, 21000);
}

TEST_F(AacDecode, TheDecoderBelongsToTheCallingCameraUntilItsRunEnds)
{
    std::vector<uint8_t> other(CAMDRV_AAC_STATE_SIZE, 0);
    std::vector<uint8_t> out(8192);
    uint32_t length = static_cast<uint32_t>(out.size());
    const auto &frame = m_stream.frames[0];
    // A null format pointer is accepted.
    ASSERT_EQ(m_t.AacDecode(CAMDRV_AAC_RAW, frame.data(), static_cast<uint32_t>(frame.size()), out.data(), &length,
                            nullptr, m_state.data(), m_stream.config),
              0u);
    m_registry.m_callingCamera = 6;
    length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(m_t.AacDecode(CAMDRV_AAC_RAW, frame.data(), static_cast<uint32_t>(frame.size()), out.data(), &length,
                            nullptr, other.data(), m_stream.config),
              0u);
    // One call as camera 5 and one as camera 6 leave two decoders, and each release removes only
    // that camera's decoder.
    EXPECT_EQ(camera::audioDecoderCount(), 2u);
    camera::releaseAudioDecoders(5);
    EXPECT_EQ(camera::audioDecoderCount(), 1u);
    camera::releaseAudioDecoders(6);
    EXPECT_EQ(camera::audioDecoderCount(), 0u);
}

TEST_F(AacDecode, RefusesBadArgumentsAndReportsAShortBuffer)
{
    std::vector<uint8_t> out(8192);
    const auto &frame = m_stream.frames[3];
    const auto n = static_cast<uint32_t>(frame.size());
    uint32_t length = 100; // far too small for 1024 samples
    // The 100-byte buffer gets 111, and length comes back as 0.
    EXPECT_EQ(
        m_t.AacDecode(CAMDRV_AAC_RAW, frame.data(), n, out.data(), &length, nullptr, m_state.data(), m_stream.config),
        111u);
    EXPECT_EQ(length, 0u);
    length = 8192;
    // Flags other than raw or ADTS, a null input, a zero length or a null state each give 87.
    EXPECT_EQ(m_t.AacDecode(5, frame.data(), n, out.data(), &length, nullptr, m_state.data(), 0), 87u);
    EXPECT_EQ(m_t.AacDecode(CAMDRV_AAC_RAW, nullptr, n, out.data(), &length, nullptr, m_state.data(), 0), 87u);
    EXPECT_EQ(m_t.AacDecode(CAMDRV_AAC_RAW, frame.data(), 0, out.data(), &length, nullptr, m_state.data(), 0), 87u);
    EXPECT_EQ(m_t.AacDecode(CAMDRV_AAC_RAW, frame.data(), n, out.data(), &length, nullptr, nullptr, 0), 87u);
}

TEST_F(AacDecode, GarbageIsAnErrorNotACrash)
{
    std::vector<uint8_t> noise(300);
    // A repeating byte pattern that starts with the ADTS sync word.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 37 + 11);
    noise[0] = 0xFF;
    noise[1] = 0xF1; // looks like ADTS, is not
    std::vector<uint8_t> out(8192);
    uint32_t length = static_cast<uint32_t>(out.size());
    const uint32_t result = m_t.AacDecode(CAMDRV_AAC_ADTS, noise.data(), static_cast<uint32_t>(noise.size()),
                                          out.data(), &length, nullptr, m_state.data(), 0);
    // The decoder reports an error and writes no length.
    EXPECT_NE(result, 0u);
    EXPECT_EQ(length, 0u);
}

// ---- network services -----------------------------------------------------------------

TEST(NetworkServices, ForwardToTheSocketLayerOnLoopback)
{
    const CamdrvHostServices t = services();
    CamdrvSocket listener = CAMDRV_NO_SOCKET;
    // "0" asks for any free port.
    char port[8] = "0";
    ASSERT_EQ(t.NetListen(0, &listener, "127.0.0.1", port), 0u);
    ASSERT_STRNE(port, "0") << "the chosen port is written back";

    CamdrvSocket client = CAMDRV_NO_SOCKET;
    ASSERT_EQ(t.NetConnect(&client, "127.0.0.1", port, 0, 2000), 0u);
    uint32_t count = 1;
    uint32_t mask = 0;
    // With one socket in the list, bit 0 of mask is set when the listener has a connection
    // waiting.
    ASSERT_EQ(t.NetWaitReadable(&listener, &count, &mask, 2000), 0u);
    EXPECT_EQ(mask, 1u);
    CamdrvSocket server = CAMDRV_NO_SOCKET;
    uint8_t peer[28] = {};
    uint32_t peerLength = sizeof peer;
    ASSERT_EQ(t.NetAccept(4, listener, peer, &peerLength, &server), 0u);

    const char answer[] = "HTTP/1.0 401 Unauthorized\r\n\r\n";
    // length goes in as the bytes to send and comes back as the bytes sent.
    uint32_t length = sizeof answer - 1;
    ASSERT_EQ(t.NetSend(server, answer, &length, 0, 2000), 0u);
    EXPECT_EQ(length, sizeof answer - 1);

    char buffer[256];
    length = sizeof buffer - 1;
    uint32_t status = 0;
    const uint32_t received = t.NetReceiveResponse(client, buffer, &length, 0x21000, &status, 2000);
    // Either 0 or 1101 counts as a received response, and the code from the status line is parsed
    // into status.
    EXPECT_TRUE(received == 0 || received == 1101) << received;
    EXPECT_EQ(length, sizeof answer - 1);
    EXPECT_EQ(status, 401u);

    EXPECT_EQ(t.NetClose(&client, 0), 0u);
    // NetClose marks the socket as closed, so a second close of it gives 87.
    EXPECT_EQ(client, CAMDRV_NO_SOCKET);
    EXPECT_EQ(t.NetClose(&client, 0), 87u);
    t.NetClose(&server, 0);
    t.NetClose(&listener, 0);
}

TEST(NetworkServices, ABadPointerFromADriverIsAFaultCode)
{
    const CamdrvHostServices t = services();
    EXPECT_EQ(t.NetClose(reinterpret_cast<CamdrvSocket *>(16), 0), kAccessViolation);
    uint32_t count = 1;
    EXPECT_EQ(t.NetWaitReadable(reinterpret_cast<const CamdrvSocket *>(16), &count, nullptr, 10), kAccessViolation);
}

// ---- authorization services -----------------------------------------------------------

TEST(AuthServices, Base64ThroughTheTable)
{
    const CamdrvHostServices t = services();
    const char plain[] = "Aladdin:open sesame";
    char text[64];
    // The result is the encoded length without the NUL: 19 bytes give 7 groups of 4, so 28
    // characters.
    EXPECT_EQ(t.Base64Encode(text, sizeof text, plain, sizeof plain - 1), 28u);
    EXPECT_STREQ(text, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(t.Base64Encode(text, 28, plain, sizeof plain - 1), 0u) << "no room for the NUL";
    EXPECT_EQ(t.Base64Encode(reinterpret_cast<char *>(16), 64, plain, 3), 0u) << "a fault is no length";

    char counted[64];
    uint32_t length = sizeof plain - 1;
    // The counted form writes a two-byte length, high byte first, before the text: 2 + 28 = 30
    // bytes, reported back through length.
    EXPECT_EQ(t.Base64EncodeCounted(counted, sizeof counted, plain, &length), 0u);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(static_cast<uint8_t>(counted[0]), 0u);
    EXPECT_EQ(static_cast<uint8_t>(counted[1]), 28u);
    EXPECT_EQ(std::string(counted + 2, 28), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    uint8_t bytes[64];
    // The leading "+ " does not reach the result, and 19 bytes come back.
    EXPECT_EQ(t.Base64Decode(bytes, "+ QWxhZGRpbjpvcGVuIHNlc2FtZQ==", sizeof bytes), 19);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 19), plain);
    EXPECT_EQ(t.Base64Decode(bytes, "QW*h", sizeof bytes), CAMDRV_BASE64_BAD_CHARACTER);
    // Eight characters decode to 6 bytes, more than the 5 allowed.
    EXPECT_EQ(t.Base64Decode(bytes, "QWxhZGRp", 5), CAMDRV_BASE64_BUFFER_FULL);
    EXPECT_LT(t.Base64Decode(reinterpret_cast<uint8_t *>(16), "QWxh", 8), 0);
}

TEST(AuthServices, BasicCredentialsAndTheDigestResponse)
{
    const CamdrvHostServices t = services();
    char out[1024];
    EXPECT_EQ(t.BasicCredentials(out, sizeof out, "Aladdin", "open sesame"), 0u);
    EXPECT_STREQ(out, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    const std::string longUser(1000, 'u');
    const std::string longPassword(23, 'p'); // 1000 + 1 + 23 = 1024 bytes: too long
    EXPECT_EQ(t.BasicCredentials(out, sizeof out, longUser.c_str(), longPassword.c_str()), 87u);
    // A null user gives 87 as well.
    EXPECT_EQ(t.BasicCredentials(out, sizeof out, nullptr, "x"), 87u);

    // RFC 2617 3.5, the worked example, in the record a driver keeps.
    CamdrvDigestChallenge record;
    std::memset(&record, 0, sizeof record);
    // capacity is the size of the strings area. Each held string is appended at fill together with
    // its NUL, and its offset and length are recorded in its field.
    record.capacity = CAMDRV_DIGEST_STRING_AREA;
    auto hold = [&](CamdrvDigestString &field, const char *text) {
        field.offset = record.fill;
        field.length = static_cast<uint32_t>(std::strlen(text) + 1);
        std::memcpy(record.strings + record.fill, text, field.length);
        record.fill += field.length;
    };
    hold(record.realm, "testrealm@host.com");
    hold(record.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    hold(record.opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    record.qop = 1;
    record.nonceCount = 1;
    record.cnonce = 0x0a4f113b;
    // The response comes back in record.response as 32 hex characters.
    EXPECT_EQ(t.DigestResponse(&record, "Mufasa", "Circle Of Life", "/dir/index.html"), 0u);
    EXPECT_STREQ(record.response, "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(t.DigestResponse(nullptr, "Mufasa", "x", "/"), 87u);
    EXPECT_EQ(t.DigestResponse(reinterpret_cast<CamdrvDigestChallenge *>(16), "Mufasa", "x", "/"), kAccessViolation);
}

// ---- PostToWindow and ShowMessage -------------------------------------------------------

TEST(PlatformSlots, PostToWindowReachesTheMainThreadWithItsTarget)
{
    CamdrvHostServices t = services();
    // The call runs before any RecordingQueue exists, so there is no main queue and the post fails
    // with 170.
    EXPECT_EQ(t.PostToWindow(0x77, 0x91F8, 1, 0), 170u) << "no main queue";
    RecordingQueue queue;
    // Window 0 is refused with 87.
    EXPECT_EQ(t.PostToWindow(0, 0x91F8, 1, 0), 87u);
    EXPECT_EQ(t.PostToWindow(0x77, 0x91F8, 1, -5), 0u);
    auto messages = queue.take();
    ASSERT_EQ(messages.size(), 1u);
    // windowPostOf gives back the target and values that were posted; for a message with another
    // id it gives nothing.
    const auto post = camera::windowPostOf(messages[0]);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->window, 0x77u);
    EXPECT_EQ(post->message, 0x91F8u);
    EXPECT_EQ(post->wParam, 1u);
    EXPECT_EQ(post->lParam, -5);
    platform::Message other;
    other.id = platform::msg::kErrorLog;
    EXPECT_FALSE(camera::windowPostOf(other));
}

TEST(PlatformSlots, ShowMessageIsShownByTheMainThreadWithoutWaiting)
{
    RecordingQueue queue;
    CamdrvHostServices t = services();
    // ShowMessage only posts. The notices are shown later, when the test hands each message to
    // showDriverNotice.
    EXPECT_EQ(t.ShowMessage("/cams/mdwire.so  \r\n\r\nCamera MD driver failed to load, rc= 2  ", "Camera driver"), 0u);
    // A null caption is shown later as kDriverNoticeCaption, and a null text gives 87.
    EXPECT_EQ(t.ShowMessage("no caption", nullptr), 0u);
    EXPECT_EQ(t.ShowMessage(nullptr, "x"), 87u);

    testing_support::ScriptedPrompt prompt;
    auto messages = queue.take();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto &m : messages)
        EXPECT_TRUE(camera::showDriverNotice(m, prompt));
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].caption, "Camera driver");
    EXPECT_EQ(prompt.asked()[0].text, "/cams/mdwire.so  \r\n\r\nCamera MD driver failed to load, rc= 2  ");
    EXPECT_EQ(prompt.asked()[0].icon, platform::Icon::Warning);
    EXPECT_EQ(prompt.asked()[1].caption, camera::kDriverNoticeCaption);
    EXPECT_EQ(prompt.asked()[1].text, "no caption");
}

TEST(PlatformSlots, ALongNoticeIsCutBetweenCharacters)
{
    RecordingQueue queue;
    CamdrvHostServices t = services();
    std::string text(camera::kMaxNoticeText - 1, 'a');
    // Neither byte of the first accented letter is kept, so the cut never splits a UTF-8 sequence.
    text += "\xC3\xA9\xC3\xA9"; // an accented letter straddles the limit
    EXPECT_EQ(t.ShowMessage(text.c_str(), "c"), 0u);
    auto messages = queue.take();
    ASSERT_EQ(messages.size(), 1u);
    const auto notice = camera::driverNoticeOf(messages[0]);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, std::string(camera::kMaxNoticeText - 1, 'a'));
}

} // namespace
