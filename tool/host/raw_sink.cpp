#include "host/raw_sink.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace pcxtool {

namespace {

constexpr size_t RAW_ROOM_BYTES = size_t{1} << 20;
// The first full room goes in at once: a page this short would pay more for
// starting and ending the writer thread than writing behind saves.
constexpr uint32_t RAW_ROOMS_WRITTEN_AT_ONCE = 1;

bool writeBytes(FILE* file, const uint8_t* bytes, size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

// Writes each room posted until told to stop.
void rawWriterLoop(RawSink* sink)
{
    std::unique_lock<std::mutex> guard(sink->lock);
    for (;;) {
        sink->posted.wait(guard, [sink] { return sink->stopping || sink->busy; });
        if (!sink->busy)
            return;
        const uint8_t* bytes = sink->bytes;
        const size_t count = sink->count;
        guard.unlock();
        const bool written = writeBytes(sink->file, bytes, count);
        guard.lock();
        sink->failed = sink->failed || !written;
        sink->busy = false;
        sink->finished.notify_all();
    }
}

// Waits for the room in flight; false once any write has failed.
bool awaitRawRoom(RawSink* sink)
{
    if (!sink->writerRunning)
        return !sink->failed;
    std::unique_lock<std::mutex> guard(sink->lock);
    sink->finished.wait(guard, [sink] { return !sink->busy; });
    return !sink->failed;
}

bool startRawWriter(RawSink* sink)
{
    if (sink->writerRunning)
        return true;
    try {
        sink->writer = std::thread(rawWriterLoop, sink);
    } catch (const std::system_error&) {
        return false;
    }
    sink->writerRunning = true;
    return true;
}

// Hands the full room to the writer and fills the other; written here for
// the first rooms and where no writer can be had.
bool postRawRoom(RawSink* sink)
{
    if (!awaitRawRoom(sink))
        return false;
    if (sink->spare == nullptr || sink->roomsFilled++ < RAW_ROOMS_WRITTEN_AT_ONCE ||
        !startRawWriter(sink)) {
        sink->failed = !writeBytes(sink->file, sink->filling.get(), sink->filled);
        sink->filled = 0;
        return !sink->failed;
    }
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->bytes = sink->filling.get();
        sink->count = sink->filled;
        sink->busy = true;
    }
    sink->posted.notify_one();
    std::swap(sink->filling, sink->spare);
    sink->filled = 0;
    return true;
}

}  // namespace

bool openRawSink(RawSink* sink, const std::string& path, std::string* error)
{
    sink->file = std::fopen(path.c_str(), "wb");
    if (sink->file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    // Rooms go out in one write each, not through the stream's buffer.
    std::setvbuf(sink->file, nullptr, _IONBF, 0);
    sink->filling.reset(new uint8_t[RAW_ROOM_BYTES]);
    sink->spare.reset(new (std::nothrow) uint8_t[RAW_ROOM_BYTES]);
    return true;
}

bool openNetpbmSink(RawSink* sink, const std::string& path, std::string* error)
{
    if (!openRawSink(sink, path, error))
        return false;
    sink->netpbm = true;
    return true;
}

bool finishRawSink(RawSink* sink)
{
    const bool written =
        awaitRawRoom(sink) && writeBytes(sink->file, sink->filling.get(), sink->filled);
    if (sink->writerRunning) {
        {
            std::lock_guard<std::mutex> guard(sink->lock);
            sink->stopping = true;
        }
        sink->posted.notify_one();
        sink->writer.join();
        sink->writerRunning = false;
    }
    const bool closed = std::fclose(sink->file) == 0;
    sink->file = nullptr;
    return written && closed;
}

namespace {

// The Netpbm header once the first row shows the palette is set, and the
// plan of the rows.
void planNetpbm(RawSink* sink, BitmapDescriptor* bitmap)
{
    sink->plan = netpbmPlan(bitmap);
    sink->planned = true;
    char header[64];
    const size_t length = netpbmHeader(sink->plan, bitmap->height, header);
    std::memcpy(sink->filling.get(), header, length);
    sink->filled = length;
}

// A row larger than a room goes out on its own, as delivered or converted
// in a buffer of its own.
bool writeLargeRow(RawSink* sink, const uint8_t* rowData, size_t bytes)
{
    if (!awaitRawRoom(sink))
        return false;
    if (!sink->netpbm)
        return writeBytes(sink->file, rowData, bytes);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[bytes]);
    if (row == nullptr)
        return false;
    netpbmRow(sink->plan, rowData, row.get());
    return writeBytes(sink->file, row.get(), bytes);
}

}  // namespace

int32_t KERNEL_CALL writeRawRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                                int32_t, int32_t, int32_t, void*)
{
    auto* sink = static_cast<RawSink*>(userData);
    if (sink->netpbm && !sink->planned)
        planNetpbm(sink, bitmap);
    const size_t bytes =
        sink->netpbm ? sink->plan.rowBytes : static_cast<size_t>(bitmap->bytesPerLine);
    if (sink->filled + bytes > RAW_ROOM_BYTES && sink->filled > 0 && !postRawRoom(sink))
        return 0;
    if (bytes > RAW_ROOM_BYTES) {
        sink->failed = !writeLargeRow(sink, rowData, bytes);
        return sink->failed ? 0 : 1;
    }
    if (sink->netpbm)
        netpbmRow(sink->plan, rowData, sink->filling.get() + sink->filled);
    else
        std::memcpy(sink->filling.get() + sink->filled, rowData, bytes);
    sink->filled += bytes;
    return 1;
}

}  // namespace pcxtool
