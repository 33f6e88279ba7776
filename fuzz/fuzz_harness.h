// One input of each fuzz target: runs the module's workers over arbitrary
// bytes through the reference kernel and checks what must hold for any
// input. Shared by the libFuzzer targets and the regression tests, which
// replay the inputs the fuzzers once found.
#ifndef PCXFILTER_FUZZ_HARNESS_H
#define PCXFILTER_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// What one input broke: empty when every check held, else the first failed
// check. A crash or sanitizer report ends the process before this returns.
using Finding = std::string;

// The bytes are a file: info and load of every page it holds (capped), each
// into a bitmap sized from the page's info.
Finding loadInput(const uint8_t* data, size_t size);

// A few leading bytes choose a save (depth, page, flags, bitmap size, an
// optional kernel fault); the rest is the file the save goes into.
Finding saveInput(const uint8_t* data, size_t size);

// Two leading bytes choose the page to delete; the rest is the file.
Finding deleteInput(const uint8_t* data, size_t size);

// The first byte chooses pack-then-decode of a line, decoding of arbitrary
// run-length data, or plane merging; the rest is the line or the data.
Finding codecInput(const uint8_t* data, size_t size);

// The bytes are a picture file (PNG, Netpbm): every format's reader opens
// it and reads every row, as do the tool's whole read and its streamed
// page rows, which must agree. Built only where the tool's image library is.
Finding imageInput(const uint8_t* data, size_t size);

// Leading bytes of a save input and of a delete input, for seed generators.
constexpr size_t SAVE_PARAMETER_BYTES = 8;
constexpr size_t DELETE_PARAMETER_BYTES = 2;

}  // namespace fuzz

#endif
