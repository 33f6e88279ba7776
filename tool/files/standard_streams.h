// Standard input and output, and FIFOs and devices named as inputs, used as
// files. An input that is no regular file is read whole, once, into an
// unnamed temporary file, whose /proc/self/fd/N name every reader and the
// module then open as they open any file. An output "-" is written into
// such a file and copied to standard output only once it is complete, so
// that a failed run writes nothing there. Messages name these files by the
// words the user knows them by: "standard input", "standard output", or the
// name given.
#ifndef PCXTOOL_FILES_STANDARD_STREAMS_H
#define PCXTOOL_FILES_STANDARD_STREAMS_H

#include <string>
#include <vector>

namespace pcxtool {

// "-": standard input as an input, standard output as an output.
bool isStandardStream(const std::string& name);

// The path to read the input name by: name itself for a file that can be
// read as it is, else a temporary copy of all it gives ("-", a FIFO, a
// device). Each stream is read once: the same one given twice is refused.
bool spoolInput(const std::string& name, std::string* path, std::string* error);
// Whether "-" is among the names more than once.
bool readsStandardInputTwice(const std::vector<std::string>& names);
// spoolInput for each name, in place.
bool spoolInputs(std::vector<std::string>* names, std::string* error);

// A temporary file for an output "-", and its path to write it by.
bool openOutputSpool(std::string* path, std::string* error);
// Whether path is that file.
bool isOutputSpool(const std::string& path);
// Copies the output spool, complete, to standard output.
bool sendOutputSpool(std::string* error);

// The text with every temporary file's path replaced by the words for what
// it stands for ("standard input", the FIFO's name, "standard output").
std::string shownNames(const std::string& text);
// The name the user gave for the file at path ("-" for standard input).
std::string givenName(const std::string& path);

}  // namespace pcxtool

#endif
