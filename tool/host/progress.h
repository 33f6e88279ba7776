// Progress on stderr while it is a terminal: one line redrawn in place with
// "\r", at most about ten times a second, and cleared (carriage return and
// erase to the end of the line) before anything else is printed, so that no
// message is ever mixed into it. Two lines are drawn through it: a batch's
// pages done, and the rows of one long page passing through a load or a save.
#ifndef PCXTOOL_HOST_PROGRESS_H
#define PCXTOOL_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace pcxtool {

using ProgressClock = std::chrono::steady_clock;

// Whether progress is drawn: stderr is a terminal, or the environment's
// PCXTOOL_FORCE_PROGRESS is 1 (for the tests, which read stderr from a pipe).
bool progressWanted();

// The least time between two drawings of a line.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

struct ProgressLine {
    bool enabled = false;
    bool shown = false;  // drawn and not cleared since
    ProgressClock::time_point lastDraw{};
};

// Whether a drawing is due at now: the line is enabled and the last one is
// an interval old.
bool progressDue(const ProgressLine& line, ProgressClock::time_point now);
// Draws text as the line (over what it showed) and notes the time.
void progressDraw(ProgressLine* line, const std::string& text, ProgressClock::time_point now);
// Clears the line if it shows anything.
void progressClear(ProgressLine* line);

// "1:05" or "1:02:05" for a number of seconds.
std::string clockText(int64_t seconds);

// A batch's line: "pcxtool: 120 of 1000 pages, 45.2 pages/s, 0:19 left";
// the rate and the time left once a page is done.
std::string batchProgressText(int64_t done, int64_t total, double seconds);

// The line of one page's rows: "pcxtool: big.pcx: page 1: 45% of 16000 rows".
std::string rowProgressText(const std::string& label, int64_t done, int64_t rows);

// Counts the rows of one page as they pass and draws their percentage,
// throttled by time, from the first interval of the page's work on.
struct RowMeter {
    ProgressLine line;
    std::string label;  // "FILE: page N"
    int64_t rows = 0;
    int64_t done = 0;
};

void rowMeterStart(RowMeter* meter, bool enabled, const std::string& label, int64_t rows);
// One more row done; null does nothing.
void rowMeterStep(RowMeter* meter);
// The page's work is over: clears the line.
void rowMeterEnd(RowMeter* meter);

}  // namespace pcxtool

#endif
