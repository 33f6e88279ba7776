// The tool's commands. Each takes the words after its name and returns the
// process exit code.
#ifndef PCXTOOL_COMMANDS_H
#define PCXTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/page_choice.h"
#include "cli/report.h"
#include "files/files.h"
#include "host/context.h"
#include "host/extract.h"
#include "host/page_count.h"
#include "host/page_target.h"
#include "host/prepare.h"
#include "image/output_format.h"

namespace pcxtool {

int commandInfo(const Arguments& arguments, Context* context);
int commandExtract(const Arguments& arguments, Context* context);
int commandAdd(const Arguments& arguments, Context* context);
int commandDelete(const Arguments& arguments, Context* context);
int commandConvert(const Arguments& arguments, Context* context);
int commandMove(const Arguments& arguments, Context* context);
int commandCompact(const Arguments& arguments, Context* context);

// Deletes the pages drop from a DCX file whose directory is full (which the
// module does not do) by rewriting it without them and without unlisted
// bytes; says so on stderr. The exit code.
int deleteFromFull(Context* context, const std::string& file, const std::vector<int32_t>& drop);
// convert IN... --to DIR: the batch.
int commandConvertBatch(const Arguments& arguments, Context* context);

// Saves the pages of the inputs (pictures, PCX and DCX files, FILE[LIST])
// into a new PCX file (one page) or DCX file at output, through a working
// file that replaces it at the end, or to standard output. The exit code.
int savePagesInto(const std::vector<std::string>& inputs, const std::string& output,
                  bool container, const Arguments& arguments, Context* context);

// Writes the pages of the inputs, in order, into a new TIFF or PDF file
// (format) at output, through a working file that replaces it at the end, or
// to standard output. The exit code.
int savePagesAsDocument(const std::vector<std::string>& inputs, const std::string& output,
                        const OutputFormat& format, const Arguments& arguments, Context* context);

// Extracts every page of file through the page pattern, going on past a
// page that cannot be written; one line on stderr for each such page and
// one naming them all. The exit code.
int extractAllPages(Context* context, const std::string& file, const std::string& pattern,
                    bool raw);

// The same for the chosen pages of a file of pages.
int extractPages(Context* context, const std::string& file, const std::vector<int32_t>& chosen,
                 int32_t pages, const std::string& pattern, bool raw);

// How the command waits for another run that holds its file: an edit with
// --no-wait does not; a terminal is told that it waits.
HoldWait holdWait(const Arguments& arguments, const Context& context);

// --quantize, --dither and --no-dither into the context, for a page depth
// (0: none asked); false with a usage message.
bool chooseReduction(const Arguments& arguments, int32_t depth, Context* context,
                     std::string* error);

// The options of each command besides the global ones.
extern const std::vector<OptionSpec> INFO_OPTIONS;
extern const std::vector<OptionSpec> EXTRACT_OPTIONS;
extern const std::vector<OptionSpec> ADD_OPTIONS;
extern const std::vector<OptionSpec> DELETE_OPTIONS;
extern const std::vector<OptionSpec> CONVERT_OPTIONS;
extern const std::vector<OptionSpec> MOVE_OPTIONS;
extern const std::vector<OptionSpec> COMPACT_OPTIONS;

// Help texts: the tool's, and each command's (empty for an unknown name).
const char* toolHelp();
const char* commandHelp(const std::string& command);

}  // namespace pcxtool

#endif
