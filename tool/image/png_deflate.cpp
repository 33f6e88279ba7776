#include "image/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pcxtool {

namespace {

// About this many filtered bytes a group: enough that the dictionary's
// rows filtered twice and a flush per group cost little, small enough
// that a page of a few megabytes is shared among the threads.
constexpr size_t GROUP_BYTES = size_t{1} << 20;
constexpr size_t DICTIONARY_BYTES = 32768;
// Groups a thread may have done ahead of the one being handed on.
constexpr int32_t GROUPS_AHEAD_PER_THREAD = 2;
// The zlib header leads the first group's bytes.
constexpr size_t ZLIB_HEADER_BYTES = 2;

struct Group {
    std::vector<uint8_t> bytes;  // compressed; the first group's from byte 2
    uLong adler = 1;             // of its filtered bytes
    size_t filteredBytes = 0;
    bool ready = false;
    bool failed = false;
};

struct GroupPlan {
    const PngRows* rows = nullptr;
    int level = 6;
    int32_t rowsPerGroup = 1;
    int32_t groups = 0;
};

void filterRows(const PngRows& rows, int32_t from, int32_t to, uint8_t* out, uint8_t* scratch)
{
    const size_t length = 1 + rows.filter.rowBytes;
    for (int32_t y = from; y < to; ++y, out += length) {
        const uint8_t* row = rows.first + rows.stride * static_cast<size_t>(y);
        filterPngRow(rows.filter, row, y > 0 ? row - rows.stride : nullptr, scratch, out);
    }
}

// Deflates one group's filtered rows, the 32 KiB of filtered rows before
// them (filtered again here) as the dictionary, so that the groups joined
// make the stream one deflate of every row would.
bool compressGroup(const GroupPlan& plan, int32_t index, Group* group)
{
    const PngRows& rows = *plan.rows;
    const size_t length = 1 + rows.filter.rowBytes;
    const int32_t from = index * plan.rowsPerGroup;
    const int32_t to = std::min(rows.height, from + plan.rowsPerGroup);
    const auto before = static_cast<int32_t>(std::min<int64_t>(
        from, static_cast<int64_t>((DICTIONARY_BYTES + length - 1) / length)));
    std::vector<uint8_t> filtered(static_cast<size_t>(to - from + before) * length);
    std::vector<uint8_t> scratch(2 * length);
    filterRows(rows, from - before, to, filtered.data(), scratch.data());
    const uint8_t* data = filtered.data() + static_cast<size_t>(before) * length;
    const size_t dictionaryBytes = std::min(static_cast<size_t>(before) * length, DICTIONARY_BYTES);
    group->filteredBytes = static_cast<size_t>(to - from) * length;
    group->adler = adler32_z(adler32_z(0, nullptr, 0), data, group->filteredBytes);
    z_stream z{};
    // Filtered rows are mostly small differences, for which zlib's filtered
    // strategy (fewer short matches, more literals) gives smaller files.
    const int strategy = rows.filter.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, plan.level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return false;
    bool done = dictionaryBytes == 0 ||
                deflateSetDictionary(&z, data - dictionaryBytes, static_cast<uInt>(dictionaryBytes)) ==
                    Z_OK;
    const size_t lead = index == 0 ? ZLIB_HEADER_BYTES : 0;
    // Room for the worst case and the flush's empty block.
    group->bytes.resize(lead + deflateBound(&z, group->filteredBytes) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(group->filteredBytes);
    z.next_out = group->bytes.data() + lead;
    z.avail_out = static_cast<uInt>(group->bytes.size() - lead);
    const bool last = to == rows.height;
    if (done) {
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    }
    group->bytes.resize(lead + z.total_out);
    deflateEnd(&z);
    return done;
}

struct GroupRun {
    GroupPlan plan;
    std::vector<Group> groups;
    std::mutex lock;
    std::condition_variable changed;
    int32_t next = 0;     // the next group to compress
    int32_t handed = 0;   // the groups handed on
    int32_t ahead = 1;    // how far next may run past handed
    bool stopping = false;
};

void compressInto(GroupRun* run, int32_t index)
{
    Group group;
    group.failed = !compressGroup(run->plan, index, &group);
    group.ready = true;
    std::lock_guard<std::mutex> guard(run->lock);
    run->groups[static_cast<size_t>(index)] = std::move(group);
    run->changed.notify_all();
}

void groupWorker(GroupRun* run)
{
    std::unique_lock<std::mutex> guard(run->lock);
    for (;;) {
        run->changed.wait(guard, [run] {
            return run->stopping || run->next >= run->plan.groups ||
                   run->next < run->handed + run->ahead;
        });
        if (run->stopping || run->next >= run->plan.groups)
            return;
        const int32_t index = run->next++;
        guard.unlock();
        compressInto(run, index);
        guard.lock();
    }
}

// The group once it is done (compressed here when no thread works), its
// bytes moved out.
Group takeGroup(GroupRun* run, int32_t index, bool threaded)
{
    if (!threaded)
        compressInto(run, index);
    std::unique_lock<std::mutex> guard(run->lock);
    Group& slot = run->groups[static_cast<size_t>(index)];
    run->changed.wait(guard, [&slot] { return slot.ready; });
    Group group = std::move(slot);
    slot = Group{};
    run->handed = index + 1;
    run->changed.notify_all();
    return group;
}

// CMF (deflate, 32 KiB window) and FLG (the level's class, the check).
void writeZlibHeader(int level, uint8_t* header)
{
    const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    header[0] = 0x78;
    unsigned flags = levelClass << 6;
    flags += 31 - (0x7800u + flags) % 31;
    header[1] = static_cast<uint8_t>(flags);
}

bool handOnGroups(GroupRun* run, bool threaded, PngStreamSink sink, void* sinkContext,
                  std::string* why)
{
    uLong adler = adler32_z(0, nullptr, 0);
    for (int32_t index = 0; index < run->plan.groups; ++index) {
        Group group = takeGroup(run, index, threaded);
        if (group.failed) {
            *why = "zlib could not compress the rows";
            return false;
        }
        adler = adler32_combine(adler, group.adler, static_cast<z_off_t>(group.filteredBytes));
        if (index == 0)
            writeZlibHeader(run->plan.level, group.bytes.data());
        if (index + 1 == run->plan.groups)
            for (int shift = 24; shift >= 0; shift -= 8)
                group.bytes.push_back(static_cast<uint8_t>(adler >> shift));
        // The sink's own message, if it has one, is the caller's to give.
        if (!sink(sinkContext, group.bytes.data(), group.bytes.size()))
            return false;
    }
    return true;
}

}  // namespace

bool deflatePngRows(const PngRows& rows, int level, int threads, PngStreamSink sink,
                    void* sinkContext, std::string* why)
{
    GroupRun run;
    run.plan.rows = &rows;
    run.plan.level = level;
    const size_t length = 1 + rows.filter.rowBytes;
    run.plan.rowsPerGroup = static_cast<int32_t>(
        std::clamp<size_t>(GROUP_BYTES / length, 1, static_cast<size_t>(rows.height)));
    run.plan.groups = (rows.height + run.plan.rowsPerGroup - 1) / run.plan.rowsPerGroup;
    run.groups.resize(static_cast<size_t>(run.plan.groups));
    const int workers = std::min(threads, run.plan.groups);
    run.ahead = GROUPS_AHEAD_PER_THREAD * std::max(workers, 1);
    std::vector<std::thread> pool;
    if (workers > 1) {
        for (int i = 0; i < workers; ++i) {
            try {
                pool.emplace_back(groupWorker, &run);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    const bool handed = handOnGroups(&run, !pool.empty(), sink, sinkContext, why);
    {
        std::lock_guard<std::mutex> guard(run.lock);
        run.stopping = true;
    }
    run.changed.notify_all();
    for (std::thread& worker : pool)
        worker.join();
    return handed;
}

}  // namespace pcxtool
