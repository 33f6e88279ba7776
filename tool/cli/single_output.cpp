/*
 * Settles the format and destination of a command's single output, and words the refusals.
 * openSingleOutput gives the path to write, which for standard output is a spool, so
 * finishSingleOutput has to follow a successful write or nothing reaches standard output.
 * clobberAllowed and replacedPagesNote look at the file as it stands, so both belong before the
 * write. Watch the return values: outputIsAnInput returns true when it has a refusal to report,
 * the others false.
 */
#include "cli/single_output.h"

#include <sys/stat.h>

#include "files/files.h"
#include "files/standard_streams.h"

namespace pcxtool {

bool chooseOutputFormat(const Arguments& arguments, const std::string& output,
                        const OutputFormat* fallback, const OutputFormat** format,
                        std::string* error)
{
    if (arguments.has("format")) {
        *format = outputFormatNamed(arguments.value("format"));
        if (*format == nullptr) {
            *error = "--format must be " + outputFormatNames() + ", not '" +
                     arguments.value("format") + "'";
            return false;
        }
        return true;
    }
    *format = isStandardStream(output) ? fallback : outputFormatOfName(output);
    return true;
}

bool outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs,
                     std::string* error)
{
    // Standard output is compared as the file it is open on.
    const std::string written = isStandardStream(output) ? "/proc/self/fd/1" : output;
    for (const std::string& input : inputs) {
        if (!sameFile(input, written))
            continue;
        // The message says "standard output" because the /proc path compared above would mean
        // nothing to the user.
        const std::string shown = isStandardStream(output) ? "standard output" : output;
        *error = shown + ": the output is the input " + input + " itself; name another output";
        return true;
    }
    return false;
}

bool openSingleOutput(const std::string& output, const std::vector<std::string>& inputs,
                      std::string* path, std::string* error)
{
    // True means a clash, with error already filled in, so *path stays unset.
    if (outputIsAnInput(output, inputs, error))
        return false;
    if (!isStandardStream(output)) {
        *path = output;
        return true;
    }
    return openOutputSpool(path, error);
}

bool finishSingleOutput(const std::string& output, std::string* error)
{
    return !isStandardStream(output) || sendOutputSpool(error);
}

bool clobberAllowed(const Arguments& arguments, const std::string& output, std::string* error)
{
    struct stat status {};
    // lstat does not follow links, so a symbolic link to a missing file counts as existing. Any
    // lstat failure, not just a missing file, lets the write go ahead.
    if (!arguments.has("no-clobber") || isStandardStream(output) ||
        lstat(output.c_str(), &status) != 0)
        return true;
    *error = output + ": exists, and --no-clobber leaves it as it is";
    return false;
}

std::string replacedPagesNote(const std::string& output)
{
    if (isStandardStream(output))
        return std::string();
    const FileLook look = lookAt(output);
    if (look.kind == FileKind::PCX || (look.kind == FileKind::DCX && look.containerPages == 1))
        return output + ": replaced its page";
    if (look.kind == FileKind::DCX && look.containerPages > 1)
        return output + ": replaced its " + std::to_string(look.containerPages) + " pages";
    // A DCX whose directory lists 0 pages ends here too, like a PNG or a missing file.
    return std::string();
}

}  // namespace pcxtool
