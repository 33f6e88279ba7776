// pcx_peer_bench: decode and encode each benchmark input in this process
// with our module and with FFmpeg's and ImageMagick's PCX codecs called as
// libraries, each checked to give the input's picture, timed in interleaved
// rounds; prints Markdown tables of MB/s and our speed over the fastest peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_codecs.h"

namespace {

using bench::Direction;
using bench::Input;
using bench::PeerTask;

// Turns the command line into timed rows and prints them as a Markdown report. main builds one row
// for each chosen input and direction, then one for each corpus file our module can load; it gives
// the row a task per codec, has measure time them, and prints the tables only at the end, with
// progress going to stderr meanwhile. One codec index, 0 for ours and 1 and 2 for the peers, runs
// through names, tasks, repeats and times alike. An error or absent text in a task keeps it from
// being timed, but only errors change the exit code.
struct Options {
    int32_t rounds = 7;
    // Held in seconds, though the option is given in milliseconds: --min-sample-ms 20 becomes
    // 0.02.
    double minSampleSeconds = 0.02;
    int32_t magickThreads = 0;  // 0: MagickCore's default
    // Left empty by parsing when --inputs is not given; parseOptions then fills in every input.
    std::vector<bench::InputKind> inputs;
    std::string corpus = PCX_CORPUS_DIR;  // "" for none
    // The command line joined with spaces, quoted in the report so that a result shows how it was
    // made.
    std::string command;
};

// The order is shared with decodeTask, encodeTask and the table's column headings, so a new codec
// or a new order has to be made in all of them.
constexpr const char* CODEC_NAMES[] = {"ours", "FFmpeg", "MagickCore"};
constexpr size_t CODEC_COUNT = 3;
constexpr const char* USAGE =
    "usage: pcx_peer_bench [--rounds N] [--inputs fax1,photo8,...] [--corpus DIR] [--min-sample-ms M]\n"
    "                      [--magick-threads N]\n"
    "  --corpus DIR        also decode the PCX files found under DIR (default: the build's corpus; '' for none)\n"
    "  --rounds N          interleaved rounds per input and direction (default 7)\n"
    "  --min-sample-ms M   repeat a codec's step within a round until it has taken M ms (default 20)\n"
    "  --magick-threads N  MagickCore's threads (default: its own, OpenMP on every core;\n"
    "                      also PEERBENCH_MAGICK_THREADS)\n";

// Splits the list at commas and looks each name up. For "fax1,photo8" (11 characters) the first
// pass takes 0 to 4 and moves start to 5, the second finds no comma, takes the rest and moves
// start to 12, which ends the loop. Names found before an unknown one stay in kinds, and a name
// given twice is added twice.
bool parseKinds(const std::string& list, std::vector<bench::InputKind>* kinds)
{
    size_t start = 0;
    while (start <= list.size()) {
        // With no further comma, find gives npos, and min turns that into the end of the list.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        const auto* found = std::find_if(std::begin(bench::ALL_INPUTS), std::end(bench::ALL_INPUTS),
                                         [&](bench::InputKind kind) { return name == bench::inputName(kind); });
        if (found == std::end(bench::ALL_INPUTS))
            return false;
        kinds->push_back(*found);
        start = comma + 1;
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options* options)
{
    options->command = "pcx_peer_bench";
    for (int i = 1; i < argc; ++i)
        options->command += std::string(" ") + (*argv[i] == '\0' ? "''" : argv[i]);
    // Read before the arguments, so that --magick-threads overrides the environment. An empty
    // variable counts as not set.
    if (const char* threads = std::getenv("PEERBENCH_MAGICK_THREADS"); threads != nullptr && *threads != '\0')
        options->magickThreads = std::atoi(threads);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Each option takes a value, so an option standing last without one is refused.
        if (value == nullptr)
            return false;
        ++i;
        // The last branch does its work inside its condition: parseKinds runs only for --inputs,
        // and both an unknown option and an unknown input name end in false.
        if (option == "--rounds")
            options->rounds = std::atoi(value);
        else if (option == "--min-sample-ms")
            options->minSampleSeconds = std::atof(value) / 1000.0;
        else if (option == "--magick-threads")
            options->magickThreads = std::atoi(value);
        else if (option == "--corpus")
            options->corpus = value;
        else if (option != "--inputs" || !parseKinds(value, &options->inputs))
            return false;
    }
    if (options->inputs.empty())
        options->inputs.assign(std::begin(bench::ALL_INPUTS), std::end(bench::ALL_INPUTS));
    // Zero rounds would leave nothing to take a median of; zero milliseconds is allowed and gives
    // one run per sample.
    return options->rounds > 0 && options->minSampleSeconds >= 0 && options->magickThreads >= 0;
}

// The PCX files under dir, as paths relative to it, in order.
std::vector<std::string> corpusFiles(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code failure;
    // An empty or missing directory gives an empty list, not an error; main then reports that no
    // files were found, or says nothing if the name was empty.
    if (dir.empty() || !std::filesystem::is_directory(dir, failure))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, failure)) {
        std::string extension = entry.path().extension().string();
        // Lower case for the comparison only, so that "A.PCX" is found too; the name kept is the
        // one on disk.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file(failure) && extension == ".pcx")
            names.push_back(std::filesystem::relative(entry.path(), dir, failure).string());
    }
    // Directory iteration has no fixed order; sorting keeps the rows in the same order from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

double now()
{
    // The steady clock never goes back when the system time is set, so differences between two
    // calls are valid durations.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds one step takes, from `repeats` runs in a row; negative when a run fails.
double sample(const PeerTask& task, int32_t repeats)
{
    // Without a prepare step, one pair of clock reads spans all the repeats, which keeps the
    // clock's own cost small for very short steps.
    if (!task.prepare) {
        const double start = now();
        for (int32_t i = 0; i < repeats; ++i)
            if (!task.run())
                return -1;
        return (now() - start) / repeats;
    }
    // With a prepare step, each run is timed by itself and the times are added up, so that
    // preparing stays out of the figure.
    double seconds = 0;
    for (int32_t i = 0; i < repeats; ++i) {
        if (!task.prepare())
            return -1;
        const double start = now();
        if (!task.run())
            return -1;
        seconds += now() - start;
    }
    return seconds / repeats;
}

// Takes a copy, so sorting leaves the caller's round order alone. Values must not be empty;
// callers check that first. Examples: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One row of a table: each codec's task and its per-round times.
struct Row {
    std::string name;
    // Size of the decoded rows, used for both directions, so that MB/s does not depend on how well
    // a codec compresses.
    int64_t rasterBytes = 0;
    PeerTask tasks[CODEC_COUNT];
    // One entry for each round in which the codec's sample succeeded; empty if it was never timed.
    std::vector<double> seconds[CODEC_COUNT];
    std::vector<double> ratios;  // fastest comparable peer's time over ours, round by round
};

PeerTask decodeTask(size_t codec, const bench::Picture& picture)
{
    if (codec == 0)
        return bench::oursDecode(picture);
    return codec == 1 ? bench::ffmpegDecode(picture) : bench::magickDecode(picture);
}

PeerTask encodeTask(size_t codec, const Input& in)
{
    if (codec == 0)
        return bench::oursEncode(in);
    return codec == 1 ? bench::ffmpegEncode(in) : bench::magickEncode(in);
}

// Asked again before each sample, so setting a task's error is enough to take it out of all later
// rounds.
bool ready(const PeerTask& task)
{
    return task.absent.empty() && task.error.empty() && task.run;
}

// Fills the row's seconds and ratios. A first untimed pass finds how often each step must be
// repeated, then the rounds run the codecs in turn, so that a slow spell of the machine tends to
// touch them all and not just one.
void measure(Row* row, const Options& options)
{
    int32_t repeats[CODEC_COUNT] = {};
    for (size_t codec = 0; codec < CODEC_COUNT; ++codec) {
        PeerTask& task = row->tasks[codec];
        if (!ready(task))
            continue;
        const double once = sample(task, 1);  // warm-up, and the repeats a sample needs
        if (once < 0) {
            task.error = "the step failed";
            continue;
        }
        // A step of 0.003 s with a minimum of 0.02 s gives 6.67, cut to 6 repeats. A step longer
        // than the minimum still runs once, and a very short one stops at 10000. The floor of 1e-9
        // avoids dividing by zero when the clock shows no time at all.
        repeats[codec] = static_cast<int32_t>(std::clamp(options.minSampleSeconds / std::max(once, 1e-9), 1.0, 10000.0));
    }
    for (int32_t round = 0; round < options.rounds; ++round) {
        // Zero stands for "no time in this round" and is passed over when the ratio is made.
        double times[CODEC_COUNT] = {};
        for (size_t codec = 0; codec < CODEC_COUNT; ++codec) {
            PeerTask& task = row->tasks[codec];
            if (!ready(task))
                continue;
            times[codec] = sample(task, repeats[codec]);
            if (times[codec] < 0)
                task.error = "the step failed";
            else
                row->seconds[codec].push_back(times[codec]);
        }
        // The fastest peer is picked anew in each round, zero meaning none yet. With ours at 0.010
        // s, FFmpeg at 0.025 s and MagickCore at 0.040 s the ratio is 2.5. A peer marked as not
        // comparable still gets its own cell but is left out here.
        double fastestPeer = 0;
        for (size_t codec = 1; codec < CODEC_COUNT; ++codec)
            if (ready(row->tasks[codec]) && row->tasks[codec].comparable && times[codec] > 0)
                fastestPeer = fastestPeer == 0 ? times[codec] : std::min(fastestPeer, times[codec]);
        if (ready(row->tasks[0]) && times[0] > 0 && fastestPeer > 0)
            row->ratios.push_back(fastestPeer / times[0]);
    }
    // Printing needs only the texts and recorded times, so the steps can go. No task is ready
    // after this, and the row cannot be measured again.
    for (PeerTask& task : row->tasks)
        task.prepare = task.run = nullptr;  // the prepared data goes now, not at the end
}

// The pattern must hold exactly one conversion for a double; a result over 63 characters is cut
// short.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// An error wins over an absent note, and over times recorded before the failure. Otherwise
// 12,000,000 bytes at a median of 0.004 s give 12 / 0.004 = 3000 MB/s, followed by the task's mark
// if it has one.
std::string cell(const Row& row, size_t codec)
{
    const PeerTask& task = row.tasks[codec];
    if (!task.error.empty())
        return "ERROR";
    if (!task.absent.empty() || row.seconds[codec].empty())
        return "-";
    const double megabytes = static_cast<double>(row.rasterBytes) / 1e6;
    std::string text = format("%.0f", megabytes / median(row.seconds[codec]));
    if (!task.mark.empty())
        text += " " + task.mark;
    return text;
}

// Prints one table; returns the number of errors in it.
int32_t printTable(const char* title, const std::vector<Row>& rows)
{
    std::printf("\n### %s\n\n", title);
    std::printf("| Input | MB of rows | ours | FFmpeg | MagickCore | ours / fastest peer | spread (min-max) |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int32_t errors = 0;
    for (const Row& row : rows) {
        // Small inputs get three decimals so they do not show as 0.0: 45,000 bytes print as 0.045,
        // 2,500,000 as 2.5.
        std::printf("| `%s` | %.*f", row.name.c_str(), row.rasterBytes < 1000000 ? 3 : 1,
                    static_cast<double>(row.rasterBytes) / 1e6);
        for (size_t codec = 0; codec < CODEC_COUNT; ++codec)
            std::printf(" | %s", cell(row, codec).c_str());
        // If our codec failed in a late round, ratios from earlier rounds exist but are not shown.
        if (row.ratios.empty() || !row.tasks[0].error.empty()) {
            std::printf(" | - | - |\n");
        } else {
            const auto [low, high] = std::minmax_element(row.ratios.begin(), row.ratios.end());
            std::printf(" | %.1fx | %.1f-%.1f |\n", median(row.ratios), *low, *high);
        }
    }
    std::printf("\n");
    // The reasons follow as a list below the table, since a cell has room only for ERROR or a
    // dash. Absent codecs are listed but not counted.
    for (const Row& row : rows)
        for (size_t codec = 0; codec < CODEC_COUNT; ++codec) {
            const PeerTask& task = row.tasks[codec];
            if (!task.error.empty()) {
                std::printf("- ERROR: %s, `%s`: %s\n", CODEC_NAMES[codec], row.name.c_str(), task.error.c_str());
                ++errors;
            } else if (!task.absent.empty()) {
                std::printf("- `-` %s, `%s`: %s\n", CODEC_NAMES[codec], row.name.c_str(), task.absent.c_str());
            }
        }
    return errors;
}

// Gives a command's output without trailing newlines and spaces, ready for use inside a line of
// the report. The exit status is not looked at: a command that cannot start or prints nothing
// gives an empty string.
std::string shellLine(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string loadAverage()
{
    return shellLine("cut -d' ' -f1-3 /proc/loadavg");
}

std::string commit()
{
    const std::string git = std::string("git -C '") + PCXBENCH_SOURCE_DIR + "' ";
    std::string hash = shellLine(git + "rev-parse --short HEAD 2>/dev/null");
    // No output from git, for instance outside a repository, shows as "unknown".
    if (hash.empty())
        return "unknown";
    // Changed tracked files make this output non-empty, so the report does not pass the build off
    // as the plain commit; untracked files are ignored.
    if (!shellLine(git + "status --porcelain --untracked-files=no 2>/dev/null").empty())
        hash += " (with changes)";
    return hash;
}

std::string utcDate()
{
    const std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // Comes before any task is made, as the peers' tasks are checked while being built; magickStop
    // at the end is its counterpart.
    bench::magickStart(argv[0], options.magickThreads);
    const std::string loadBefore = loadAverage();
    const std::string started = utcDate();
    const double startTime = now();
    // Index 0 holds decoding, 1 encoding, and 2 the corpus files, which are only decoded.
    std::vector<Row> tables[3];
    for (bench::InputKind kind : options.inputs) {
        const Input& in = bench::input(kind);
        for (size_t d = 0; d < 2; ++d) {
            std::fprintf(stderr, "%s %s ...\n", d == 0 ? "decode" : "encode", in.name.c_str());
            Row row;
            row.name = in.name;
            row.rasterBytes = in.rasterBytes;
            for (size_t codec = 0; codec < CODEC_COUNT; ++codec)
                row.tasks[codec] = d == 0 ? decodeTask(codec, bench::inputPicture(in)) : encodeTask(codec, in);
            measure(&row, options);
            tables[d].push_back(std::move(row));
        }
    }
    std::vector<std::string> notRead;
    // The picture points into file, which lives for one pass of the loop; measure drops the steps
    // before the row is moved to the table, so none outlives it.
    for (const std::string& name : corpusFiles(options.corpus)) {
        bench::CorpusFile file;
        if (!bench::loadCorpusFile(options.corpus + "/" + name, name, &file)) {
            notRead.push_back(name);
            continue;
        }
        std::fprintf(stderr, "decode %s ...\n", name.c_str());
        Row row;
        row.name = name;
        row.rasterBytes = file.picture.rasterBytes;
        for (size_t codec = 0; codec < CODEC_COUNT; ++codec) {
            row.tasks[codec] = decodeTask(codec, file.picture);
            // A peer's picture is checked against our load of the file here,
            // not against a page made apart: a difference is no figure, but no error of ours.
            if (codec > 0 && !row.tasks[codec].error.empty()) {
                // Moving the text from error to absent turns the cell into a dash and keeps it out
                // of the exit code. The error must be cleared as well, since cell and printTable
                // look at it first.
                row.tasks[codec].absent = "no figure, against our load: " + row.tasks[codec].error;
                row.tasks[codec].error.clear();
                row.tasks[codec].run = nullptr;
            }
        }
        measure(&row, options);
        tables[2].push_back(std::move(row));
    }
    // Taken before printing, so it covers building, checking and timing the tasks but not the
    // report.
    const double elapsed = now() - startTime;
    std::printf("## In process against other codecs\n\n");
    std::printf("`%s` at commit %s, %s, %.0f s; load average %s before, %s after.\n", options.command.c_str(),
                commit().c_str(), started.c_str(), elapsed, loadBefore.c_str(), loadAverage().c_str());
    std::printf("Threads: MagickCore (%s) %lld (%s); FFmpeg %s (libavcodec) 1; ours 1.\n",
                bench::magickVersion().c_str(), static_cast<long long>(bench::magickThreads()),
                options.magickThreads > 0 ? "limited by --magick-threads" : "its default, OpenMP", bench::ffmpegVersion());
    std::printf("Each cell: MB/s (10^6 bytes a second) of the input's decoded rows, the median of %d interleaved "
                "rounds; the ratio is the fastest peer's time over ours in the same round, its median and its "
                "spread over the rounds.\n",
                options.rounds);
    int32_t errors = printTable("Decode: PCX bytes in memory to a raster", tables[0]) +
                     printTable("Encode: a raster to PCX bytes in memory", tables[1]);
    if (!tables[2].empty()) {
        errors += printTable("Decode: PCX files of other writers, each as our load gives its first page", tables[2]);
        std::printf("Files in `%s`.", options.corpus.c_str());
        // Builds one sentence: the first name brings the introduction, later ones a comma, the
        // last a full stop. Nothing is printed when every file was read.
        for (size_t i = 0; i < notRead.size(); ++i)
            std::printf("%s`%s`%s", i == 0 ? " Not read by our module, so not timed: " : ", ", notRead[i].c_str(),
                        i + 1 == notRead.size() ? "." : "");
        std::printf("\n\n");
    } else if (!options.corpus.empty()) {
        std::printf("\nNo PCX files of other writers in `%s`.\n\n", options.corpus.c_str());
    }
    std::printf("Marks: `inv` the peer's picture is the page's with every colour inverted (not counted as a "
                "difference); `N-bit` the peer wrote the page at another depth (not counted as the fastest peer); "
                "FFmpeg's decode names the frame's pixel format.\n");
    bench::magickStop();
    // 1 means at least one codec had an error in a table; a bad command line has already returned
    // 2.
    return errors == 0 ? 0 : 1;
}
