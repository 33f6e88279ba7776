/*
 * Draws and clears a single status line on stderr and builds its texts. A row meter wraps such a
 * line: it is started with the row total, stepped once per row and ended to clear the line. Steps
 * read the clock only now and then, and draw only when the interval since the last drawing has
 * passed.
 */
#include "host/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pcxtool {

namespace {

// The clock is read once every this many rows: a row of a small page takes
// well under a microsecond.
constexpr int64_t ROWS_PER_CLOCK_READ = 16;

std::string oneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

bool progressWanted()
{
    const char* forced = std::getenv("PCXTOOL_FORCE_PROGRESS");
    return isatty(STDERR_FILENO) != 0 || (forced != nullptr && std::strcmp(forced, "1") == 0);
}

bool progressDue(const ProgressLine& line, ProgressClock::time_point now)
{
    return line.enabled && now - line.lastDraw >= PROGRESS_INTERVAL;
}

void progressDraw(ProgressLine* line, const std::string& text, ProgressClock::time_point now)
{
    if (!line->enabled)
        return;
    // Erasing to the end of the line keeps a shorter text from leaving the tail of a longer one.
    // The text goes through %s because it can hold a percent sign itself.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    line->shown = true;
    line->lastDraw = now;
}

void progressClear(ProgressLine* line)
{
    // Only progressDraw sets shown, so a disabled line never sends escape codes to stderr.
    if (!line->shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line->shown = false;
}

std::string clockText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[48];
    // 65 seconds give "1:05" and 3905 give "1:05:05"; the hours are not wrapped into days.
    const auto hours = static_cast<long long>(seconds / 3600);
    const auto minutes = static_cast<int>(seconds / 60 % 60);
    const auto rest = static_cast<int>(seconds % 60);
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%d:%02d", minutes, rest);
    return text;
}

std::string batchProgressText(int64_t done, int64_t total, double seconds)
{
    std::string text = "pcxtool: " + std::to_string(done) + " of " + std::to_string(total) +
                       (total == 1 ? " page" : " pages");
    // Returning here keeps both divisions below from dividing by zero.
    if (done < 1 || seconds <= 0)
        return text;
    const double rate = static_cast<double>(done) / seconds;
    const double left = static_cast<double>(total - done) / rate;
    // Adding 0.5 rounds to the nearest second: 30 of 100 pages in 20 seconds is 1.5 pages/s, 46.7
    // seconds remain, shown as 0:47.
    return text + ", " + oneDecimal(rate) + " pages/s, " +
           clockText(static_cast<int64_t>(left + 0.5)) + " left";
}

std::string rowProgressText(const std::string& label, int64_t done, int64_t rows)
{
    // Whole-number division rounds down, so 15999 of 16000 rows is still 99%; zero rows show 0%.
    const int64_t percent = rows > 0 ? done * 100 / rows : 0;
    return "pcxtool: " + label + ": " + std::to_string(percent) + "% of " + std::to_string(rows) +
           (rows == 1 ? " row" : " rows");
}

void rowMeterStart(RowMeter* meter, bool enabled, const std::string& label, int64_t rows)
{
    meter->line = ProgressLine{};
    meter->line.enabled = enabled;
    // The first drawing comes an interval into the page: a short page shows none.
    meter->line.lastDraw = ProgressClock::now();
    meter->label = label;
    meter->rows = rows;
    meter->done = 0;
}

void rowMeterStep(RowMeter* meter)
{
    if (meter == nullptr || !meter->line.enabled)
        return;
    ++meter->done;
    // The clock is read at rows 16, 32 and so on, so a page of fewer than 16 rows never draws.
    if (meter->done % ROWS_PER_CLOCK_READ != 0)
        return;
    const ProgressClock::time_point now = ProgressClock::now();
    if (progressDue(meter->line, now))
        progressDraw(&meter->line, rowProgressText(meter->label, meter->done, meter->rows), now);
}

void rowMeterEnd(RowMeter* meter)
{
    progressClear(&meter->line);
}

}  // namespace pcxtool
