// The progress lines: their words, the throttled drawing of one page's rows,
// and a batch's line, which no message is ever printed into.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/progress.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using pcxtool::RowMeter;

const std::string CLEAR = "\r\033[K";

// Whether text is a batch's progress line of 40 pages, with or without
// its rate and the time left.
bool isBatchLine(const std::string& text)
{
    int done = 0;
    int minutes = 0;
    int seconds = 0;
    double rate = 0;
    int end = -1;
    const int size = static_cast<int>(text.size());
    if (std::sscanf(text.c_str(), "pcxtool: %d of 40 pages%n", &done, &end) == 1 && end == size)
        return true;
    end = -1;
    return std::sscanf(text.c_str(), "pcxtool: %d of 40 pages, %lf pages/s, %d:%2d left%n", &done,
                       &rate, &minutes, &seconds, &end) == 4 &&
           end == size;
}

TEST(ProgressTest, Words)
{
    EXPECT_EQ(pcxtool::clockText(0), "0:00");
    EXPECT_EQ(pcxtool::clockText(65), "1:05");
    EXPECT_EQ(pcxtool::clockText(3725), "1:02:05");
    EXPECT_EQ(pcxtool::batchProgressText(0, 10, 0.0), "pcxtool: 0 of 10 pages");
    EXPECT_EQ(pcxtool::batchProgressText(5, 10, 2.0),
              "pcxtool: 5 of 10 pages, 2.5 pages/s, 0:02 left");
    EXPECT_EQ(pcxtool::batchProgressText(1, 1, 0.5), "pcxtool: 1 of 1 page, 2.0 pages/s, 0:00 left");
    EXPECT_EQ(pcxtool::batchProgressText(100, 1100, 10.0),
              "pcxtool: 100 of 1100 pages, 10.0 pages/s, 1:40 left");
    EXPECT_EQ(pcxtool::rowProgressText("big.pcx: page 1", 8000, 16000),
              "pcxtool: big.pcx: page 1: 50% of 16000 rows");
    EXPECT_EQ(pcxtool::rowProgressText("a.dcx: page 3", 1, 1), "pcxtool: a.dcx: page 3: 100% of 1 row");
    // The check of drawn lines below tells them from anything else.
    EXPECT_TRUE(isBatchLine(pcxtool::batchProgressText(0, 40, 0.0)));
    EXPECT_TRUE(isBatchLine(pcxtool::batchProgressText(5, 40, 2.0)));
    EXPECT_FALSE(isBatchLine(pcxtool::batchProgressText(5, 40, 2.0) + "pcxtool: a.pcx: no such file"));
    EXPECT_FALSE(isBatchLine("pcxtool: a.pcx: no such file"));
}

// Rows of one page: nothing in the page's first interval, then the
// percentage at the next row counted once it has passed, cleared at the end.
TEST(ProgressTest, RowMeterDrawsAtMostOncePerInterval)
{
    RowMeter meter;
    testing::internal::CaptureStderr();
    pcxtool::rowMeterStart(&meter, true, "big.pcx: page 1", 1000);
    for (int row = 0; row < 500; ++row)
        pcxtool::rowMeterStep(&meter);
    const std::string early = testing::internal::GetCapturedStderr();
    EXPECT_EQ(early, "");
    testing::internal::CaptureStderr();
    std::this_thread::sleep_for(pcxtool::PROGRESS_INTERVAL + std::chrono::milliseconds(20));
    for (int row = 0; row < 20; ++row)
        pcxtool::rowMeterStep(&meter);
    pcxtool::rowMeterEnd(&meter);
    // The clock is read every 16 rows: row 512 is the first after the wait,
    // and the clock is not read again before the end.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              CLEAR + "pcxtool: big.pcx: page 1: 51% of 1000 rows" + CLEAR);
}

TEST(ProgressTest, RowMeterOffOrShortDrawsNothing)
{
    for (bool enabled : {false, true}) {
        RowMeter meter;
        testing::internal::CaptureStderr();
        pcxtool::rowMeterStart(&meter, enabled, "a.pcx: page 1", 64);
        if (!enabled)
            std::this_thread::sleep_for(pcxtool::PROGRESS_INTERVAL + std::chrono::milliseconds(20));
        for (int row = 0; row < 64; ++row)
            pcxtool::rowMeterStep(&meter);
        pcxtool::rowMeterEnd(&meter);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << enabled;
    }
}

// A batch's stderr with the progress line drawn into it: every line ends
// in a whole message, the line cleared before it, and what is drawn is the
// progress line and nothing else.
TEST(ProgressTest, BatchLineNeverMixesWithMessages)
{
    const std::string in = scratch("-progress-in");
    runCommand("rm -rf " + q(in));
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((in + "/out").c_str(), 0755), 0);
    std::string names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "p" + std::to_string(10 + i) + ".pcx";
        Bytes page = packedPage(fixture::headerFor(300, 200, 8, 1),
                                std::vector<uint8_t>(60000, static_cast<uint8_t>(i)));
        if (i % 10 == 3)
            page.resize(page.size() / 2);  // cut short: a line of its own
        fixture::writeRealFile(in + "/" + name, page);
        names += name + " ";
    }
    const std::string command = "convert " + names + "missing.pcx --to out --jobs 4";
    const ToolRun plain = runTool(command, "cd " + q(in) + " &&");
    runCommand("rm -f " + q(in) + "/out/*");
    const ToolRun drawn = runTool(command, "cd " + q(in) + " && PCXTOOL_FORCE_PROGRESS=1");
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(drawn.exitCode, 1);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << "drawn into a pipe";

    std::vector<std::string> messages;
    int bars = 0;
    size_t start = 0;
    for (size_t end = drawn.err.find('\n'); end != std::string::npos;
         end = drawn.err.find('\n', start)) {
        const std::string line = drawn.err.substr(start, end - start);
        start = end + 1;
        // Drawn pieces each begin with the clearing; the message follows the last.
        size_t piece = 0;
        for (size_t at = line.find(CLEAR); at != std::string::npos; at = line.find(CLEAR, piece)) {
            const std::string before = line.substr(piece, at - piece);
            if (piece > 0 && !before.empty()) {
                EXPECT_TRUE(isBatchLine(before)) << before;
                ++bars;
            }
            EXPECT_TRUE(piece > 0 || before.empty()) << "a message before the line: " << line;
            piece = at + CLEAR.size();
        }
        messages.push_back(line.substr(piece));
    }
    EXPECT_EQ(start, drawn.err.size()) << "stderr ends in a cleared line and a message";
    EXPECT_GE(bars, 1);
    std::vector<std::string> expected;
    for (size_t at = 0, next = 0; (next = plain.err.find('\n', at)) != std::string::npos; at = next + 1)
        expected.push_back(plain.err.substr(at, next - at));
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(expected.size(), 6u) << plain.err;
}

}  // namespace
