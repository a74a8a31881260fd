/*
 * Exercises RunRecordStore, which keeps named values in one text file, one line per value of the
 * form name=type:value, where the type is u64 or text. Calls return 0 on success and otherwise a
 * code the tests pin down. Reads give 2 for a missing or unusable value, 13 for a type mismatch,
 * 234 for text over the caller's limit and 5 when the record cannot be read at all. The first
 * write creates folders with mode 0700 and the file with mode 0600. A rewrite keeps the order of
 * the lines that parse and drops those that do not. Each test gets a fresh temporary folder from
 * the fixture.
 */
#include "platform/run_record_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using testing_support::modeOf;
using testing_support::readFileOrEmpty;
using testing_support::TempDir;
using testing_support::writeFileOrDie;

namespace {

class RunRecordStoreTest : public testing::Test {
protected:
    // The record sits three folders deep, so the first write has to create every folder on the
    // way.
    std::string recordPath() const { return m_dir.file("cfg/Tallpines/Wardhouse2_RAVO/run-record"); }

    TempDir m_dir;
};

TEST_F(RunRecordStoreTest, MissingRecordReadsAsMissingValues)
{
    RunRecordStore store(recordPath());
    std::string text = "kept";
    uint64_t number = 7;
    // With no record, both reads return 2 and leave the caller's values alone, as the next two
    // checks show.
    EXPECT_EQ(store.readText("version", text, 64), 2u);
    EXPECT_EQ(store.readU64("appstart", number), 2u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(store.erase("version"), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("cfg"))); // erase creates nothing
}

TEST_F(RunRecordStoreTest, FirstWriteCreatesPrivateFoldersAndFile)
{
    RunRecordStore store(recordPath());
    ASSERT_EQ(store.writeText("version", "2.01.029"), 0u);
    for (const char *folder : {"cfg", "cfg/Tallpines", "cfg/Tallpines/Wardhouse2_RAVO"})
        EXPECT_EQ(modeOf(m_dir.file(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(recordPath()), 0600u);
    // A text value is stored after its text: tag, and the line ends with a single LF.
    EXPECT_EQ(readFileOrEmpty(recordPath()), "version=text:2.01.029\n");
}

TEST_F(RunRecordStoreTest, TypesSizesAndOverwrites)
{
    RunRecordStore store(recordPath());
    ASSERT_EQ(store.writeU64("appstart", 133000000000000000ull), 0u);
    ASSERT_EQ(store.writeU64("append", UINT64_MAX), 0u);
    ASSERT_EQ(store.writeText("appdata", "/home/u/.local/share/Tallpines/Wardhouse2_RAVO"), 0u);

    uint64_t number = 0;
    EXPECT_EQ(store.readU64("appstart", number), 0u);
    EXPECT_EQ(number, 133000000000000000ull);
    EXPECT_EQ(store.readU64("append", number), 0u);
    EXPECT_EQ(number, UINT64_MAX);

    std::string text;
    // A read of the wrong type returns 13 and does not convert the value.
    EXPECT_EQ(store.readText("appstart", text, 64), 13u); // a number read as text
    EXPECT_EQ(store.readU64("appdata", number), 13u);     // and text read as a number
    // The path is 46 bytes long. A limit of 45 fails and 46 succeeds, so the limit counts text
    // bytes only, with no room for a terminator.
    EXPECT_EQ(store.readText("appdata", text, 45), 234u); // one byte too long
    EXPECT_EQ(store.readText("appdata", text, 46), 0u);
    EXPECT_EQ(text, "/home/u/.local/share/Tallpines/Wardhouse2_RAVO");
    EXPECT_EQ(store.readText("AppData", text, 64), 2u); // names are exact

    // A rewrite keeps the value's place; a value may change type.
    ASSERT_EQ(store.writeU64("appstart", 5), 0u);
    ASSERT_EQ(store.writeText("append", "now text"), 0u);
    // appstart keeps first place after its rewrite, and append turns from u64 into text at its own
    // position.
    EXPECT_EQ(readFileOrEmpty(recordPath()), "appstart=u64:5\nappend=text:now text\n"
                                             "appdata=text:/home/u/.local/share/Tallpines/Wardhouse2_RAVO\n");

    ASSERT_EQ(store.erase("appstart"), 0u);
    EXPECT_EQ(store.readU64("appstart", number), 2u);
    EXPECT_EQ(store.readText("append", text, 64), 0u);
    EXPECT_EQ(text, "now text");
    // Erasing a name that is already gone still returns 0.
    EXPECT_EQ(store.erase("appstart"), 0u);
}

TEST_F(RunRecordStoreTest, TextEscapingRoundTrips)
{
    RunRecordStore store(recordPath());
    // The values hold backslashes, CR, LF, a literal backslash-n, the format's own separators,
    // multi-byte UTF-8 and a zero byte. The breaks and backslashes must be encoded for the value
    // to stay on one line and still read back byte for byte.
    const std::vector<std::string> values = {
        "",
        "C:\\Users\\cam\\",
        "two\nlines\r\nand CR\r",
        "\\n is not a newline",
        "a=b=c text:u64:",
        "K\xC3\xBC"
        "che \xF0\x9F\x93\xB7",
        std::string("zero\0byte", 9),
    };
    for (const std::string &value : values) {
        ASSERT_EQ(store.writeText("v", value), 0u);
        std::string back;
        // A limit of 1000 is larger than any value here, so only the encoding, not the size, can
        // make this read fail.
        ASSERT_EQ(store.readText("v", back, 1000), 0u);
        EXPECT_EQ(back, value);
        // One value, one line.
        const std::string file = readFileOrEmpty(recordPath());
        // Each write replaces the single line named v, so the file must hold exactly one LF.
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
    }
}

TEST_F(RunRecordStoreTest, BadNamesAreRefused)
{
    RunRecordStore store(recordPath());
    for (std::string_view name :
         {std::string_view(""), std::string_view("a=b"), std::string_view("a\nb"), std::string_view("a\rb")})
        EXPECT_EQ(store.writeU64(name, 1), 87u) << name;
}

TEST_F(RunRecordStoreTest, UnknownValuesAreKeptGarbageIsDropped)
{
    RunRecordStore store(recordPath());
    // This first write creates the folders that writeFileOrDie then fills with hand-made content.
    ASSERT_EQ(store.writeU64("seed", 1), 0u);
    // Lines are unusable when the number has a bad digit, is empty, is one past UINT64_MAX or is
    // negative. They are also unusable with an unknown type, a bad or dangling escape, an empty
    // name or no '='. Lines that parse include the CRLF one, the duplicates, the unread future
    // line and the last line without an LF.
    writeFileOrDie(recordPath(), "# a comment someone added\n"
                                 "later=u64:1\n"
                                 "appstart=u64:12x\n"
                                 "append=u64:\n"
                                 "appdata=u64:18446744073709551616\n"
                                 "version=u64:-1\n"
                                 "mode=float:1.5\n"
                                 "note=text:bad \\q escape\n"
                                 "tail=text:ends in \\\n"
                                 "=text:no name\n"
                                 "just words\n"
                                 "crlf=text:edited on Windows\r\n"
                                 "dup=u64:1\n"
                                 "dup=u64:2\n"
                                 "future=text:kept as it is\n"
                                 "cut=u64:9");
    uint64_t number = 0;
    std::string text;
    // Each unusable line reads as missing (2), not as a type mismatch, and so does the empty name.
    for (const char *name : {"appstart", "append", "appdata", "version", "mode", "note", "tail", ""})
        EXPECT_EQ(store.readU64(name, number), 2u) << name;
    EXPECT_EQ(store.readU64("later", number), 0u);
    EXPECT_EQ(store.readText("crlf", text, 64), 0u);
    EXPECT_EQ(text, "edited on Windows");
    EXPECT_EQ(store.readU64("dup", number), 0u);
    EXPECT_EQ(number, 2u);                       // the later line wins
    EXPECT_EQ(store.readU64("cut", number), 0u); // a last line without a newline still counts
    EXPECT_EQ(number, 9u);

    ASSERT_EQ(store.writeU64("appstart", 77), 0u);
    // The rewrite drops every line that failed to parse, including the comment and the garbage
    // appstart, so the new appstart goes last. The CRLF line is written back with LF only, and dup
    // appears once with its later value.
    EXPECT_EQ(readFileOrEmpty(recordPath()), "later=u64:1\n"
                                             "crlf=text:edited on Windows\n"
                                             "dup=u64:2\n"
                                             "future=text:kept as it is\n"
                                             "cut=u64:9\n"
                                             "appstart=u64:77\n");
}

TEST_F(RunRecordStoreTest, RandomGarbageNeverBreaksReads)
{
    RunRecordStore store(recordPath());
    ASSERT_EQ(store.writeU64("seed", 1), 0u);
    std::mt19937 random(20240611);
    // Even rounds draw from fragments of the format so near-valid lines are common, and odd rounds
    // use raw random bytes.
    const std::string alphabet = "appstart=u64:text:\\nr0123456789\r\n\n \x80\xFF";
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 400, so an empty record is covered too.
        std::string garbage(std::uniform_int_distribution<size_t>(0, 400)(random), '\0');
        for (char &c : garbage) {
            c = round % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        }
        writeFileOrDie(recordPath(), garbage);
        uint64_t number;
        std::string text;
        for (uint32_t rc : {store.readU64("appstart", number), store.readText("appstart", text, 16),
                            store.readText("append", text, 1 << 20)})
            EXPECT_TRUE(rc == 0 || rc == 2 || rc == 13 || rc == 234) << rc;
        // And whatever survives a rewrite reads back the same way.
        ASSERT_EQ(store.writeU64("marker", round), 0u);
        // After any garbage, the marker write must succeed and read back, so a rewrite never
        // leaves a record the store cannot parse.
        ASSERT_EQ(store.readU64("marker", number), 0u);
        EXPECT_EQ(number, static_cast<uint64_t>(round));
    }
}

TEST_F(RunRecordStoreTest, HugeRecordIsReadUpToItsLimit)
{
    RunRecordStore store(recordPath());
    ASSERT_EQ(store.writeU64("appstart", 3), 0u);
    // 3 << 20 is 3 MiB of text on one line, more than the store reads. The huge line and
    // everything after it count as cut off.
    std::string content = "appstart=u64:3\nhuge=text:" + std::string(3 << 20, 'x') + "\nafter=u64:1\n";
    writeFileOrDie(recordPath(), content);
    uint64_t number = 0;
    std::string text;
    EXPECT_EQ(store.readU64("appstart", number), 0u);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(store.readText("huge", text, SIZE_MAX), 2u); // cut off: not a value
    ASSERT_EQ(store.writeU64("append", 4), 0u);
    // Only the lines before the cut survive the rewrite, so huge and after are gone and append is
    // added after appstart.
    EXPECT_EQ(readFileOrEmpty(recordPath()), "appstart=u64:3\nappend=u64:4\n");
}

TEST_F(RunRecordStoreTest, UnreadableRecordIsNotOverwritten)
{
    // A folder where the record should be: not a record we can read, and not ours to replace.
    std::filesystem::create_directories(recordPath());
    RunRecordStore store(recordPath());
    std::string text;
    uint64_t number;
    // A folder in the record's place gives 5 on both reads, unlike the 2 a missing file gives.
    EXPECT_EQ(store.readText("version", text, 64), 5u);
    EXPECT_EQ(store.readU64("appstart", number), 5u);
    // The write fails and, as the next check shows, the folder is left where it was.
    EXPECT_NE(store.writeU64("appstart", 1), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(recordPath()));
}

TEST_F(RunRecordStoreTest, ConcurrentWritersLoseNothing)
{
    // Three threads write ten distinct names each through one shared store. Since every write
    // rewrites the whole file, names would go missing unless writes are serialised against one
    // another.
    RunRecordStore store(recordPath());
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ(store.writeU64("w" + std::to_string(t) + "_" + std::to_string(i), i), 0u);
        });
    }
    for (auto &w : writers)
        w.join();
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 10; ++i) {
            // 99 is never written, so a read that returned 0 without setting the value would be
            // caught.
            uint64_t number = 99;
            EXPECT_EQ(store.readU64("w" + std::to_string(t) + "_" + std::to_string(i), number), 0u);
            EXPECT_EQ(number, static_cast<uint64_t>(i));
        }
    }
}

} // namespace
