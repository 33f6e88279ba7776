// What the commands share about one output file: its format (from --format,
// its extension, or for standard output the kind of its input), standard
// output "-" written through a temporary file, and --no-clobber and the
// notice of the pages an overwrite replaced.
#ifndef PCXTOOL_CLI_SINGLE_OUTPUT_H
#define PCXTOOL_CLI_SINGLE_OUTPUT_H

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "image/output_format.h"

namespace pcxtool {

// The output's format: --format's when given (a name it does not know is
// refused), else its extension's; for standard output without --format,
// fallback. Null with no message when a file output has no known extension
// (the caller says what it takes).
bool chooseOutputFormat(const Arguments& arguments, const std::string& output,
                        const OutputFormat* fallback, const OutputFormat** format,
                        std::string* error);

// Where an output is written: the output itself, or for "-" the temporary
// file that standard output gets once the write succeeded. An output "-"
// whose standard output is one of the inputs is refused.
bool openSingleOutput(const std::string& output, const std::vector<std::string>& inputs,
                      std::string* path, std::string* error);
// Sends what was written to standard output when the output is "-".
bool finishSingleOutput(const std::string& output, std::string* error);

// Whether any input is the output itself (by device and inode).
bool outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs,
                     std::string* error);

// --no-clobber: false with a message when the output exists.
bool clobberAllowed(const Arguments& arguments, const std::string& output, std::string* error);

// What an overwrite of output will replace, said once it has: "book.dcx:
// replaced its 5 pages" for an existing PCX or DCX file; empty otherwise.
std::string replacedPagesNote(const std::string& output);

}  // namespace pcxtool

#endif
