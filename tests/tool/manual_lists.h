// The commands and options that pcxtool's help and its manual page name,
// read from the built tool's help texts and from the page's source, for
// the tests that keep the manual, the help and the completion in step.
#ifndef PCXFILTER_TESTS_TOOL_MANUAL_LISTS_H
#define PCXFILTER_TESTS_TOOL_MANUAL_LISTS_H

#include <set>
#include <string>
#include <vector>

namespace tooltest {

using Names = std::set<std::string>;

// The commands listed under "Commands:" in `pcxtool --help`.
std::vector<std::string> helpCommands();

// `pcxtool help COMMAND`.
std::string commandHelpText(const std::string& command);

// The options (--long and -x) a text names.
Names optionsIn(const std::string& text);

// The usage lines of a command's help: its text up to the first empty line.
std::string usageLines(const std::string& help);

// The manual page's source as text: font changes dropped, \- as -,
// comment lines left out.
std::string manualText();

// The text of one section (".SH NAME" up to the next .SH) or subsection
// (".SS NAME" up to the next .SS or .SH) of the manual's text; empty when
// there is none.
std::string manualPart(const std::string& manual, const std::string& macro,
                       const std::string& name);

// The first word of each .SS heading of a part.
std::vector<std::string> subsectionNames(const std::string& part);

// "a, b" for the names of wanted not in have; empty when all are there.
std::string missing(const Names& wanted, const Names& have);

}  // namespace tooltest

#endif
