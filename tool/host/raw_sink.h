// Where the rows of an extract --raw or to Netpbm go: the bytes each row is
// delivered with (or the Netpbm row made of them), gathered in rooms of a
// megabyte, a full room written by a thread of
// its own while decoding fills the other. The kernel's held writes would do
// the gathering, but they write the held bytes out at each of the module's
// reads of the page, so they write in small pieces and never behind.
#ifndef PCXTOOL_HOST_RAW_SINK_H
#define PCXTOOL_HOST_RAW_SINK_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "image/pnm_rows.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

// The rows gather in one room while the writer thread writes the other,
// full one. One room is in flight at most. The fields from busy on are
// guarded by lock while the writer runs.
struct RawSink {
    FILE* file = nullptr;
    // Set by openNetpbmSink: the rows become Netpbm rows, the header made at
    // the first row (when the load has set the palette).
    bool netpbm = false;
    bool planned = false;
    NetpbmPlan plan;
    std::unique_ptr<uint8_t[]> filling;
    std::unique_ptr<uint8_t[]> spare;
    size_t filled = 0;
    uint32_t roomsFilled = 0;
    std::thread writer;
    bool writerRunning = false;
    std::mutex lock;
    std::condition_variable posted;
    std::condition_variable finished;
    bool busy = false;
    bool stopping = false;
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    bool failed = false;
};

// Opens path for the rows; false with the system's words when it cannot be.
bool openRawSink(RawSink* sink, const std::string& path, std::string* error);

// Opens path for the rows of a Netpbm file.
bool openNetpbmSink(RawSink* sink, const std::string& path, std::string* error);

// The line callback that takes each delivered row (userData the sink): the
// bitmap's bytesPerLine bytes, or its Netpbm row.
int32_t KERNEL_CALL writeRawRow(void* userData, BitmapDescriptor* bitmap, const uint8_t* rowData,
                                int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                void* context);

// Writes what is left after the room in flight, ends the writer and closes
// the file; false when a write or the close failed.
bool finishRawSink(RawSink* sink);

}  // namespace pcxtool

#endif
