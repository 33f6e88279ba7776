// pcxtool's bash completion, sourced in bash and asked as bash asks it
// (COMP_WORDS, COMP_CWORD): it offers the commands and each command's
// options that the built tool's help lists, the values of the options that
// have a fixed set, folders after convert's --to, and file names.
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <sstream>

#include "manual_lists.h"
#include "tool_support.h"

using namespace tooltest;

namespace {

// What the completion offers for the words of a line, the last being the
// word under the cursor.
Names completions(const std::vector<std::string>& words)
{
    // Each word goes through q before it joins the array literal, so a blank inside a word does
    // not split it. The cursor index is words.size() - 1, so words must hold at least one entry:
    // an empty vector would wrap the unsigned subtraction.
    std::string array;
    for (const std::string& word : words)
        array += " " + q(word);
    // The steps are chained with &&, so a script that cannot be sourced or a completion function
    // that returns non-zero reaches exitCode and fails the test.
    const std::string script = "source " + q(PCXTOOL_COMPLETION) + " && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               " && _pcxtool && printf '%s\\n' \"${COMPREPLY[@]}\"";
    ToolRun run = runCommand("bash --norc --noprofile -c " + q(script));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Names offered;
    // With nothing to offer, printf still prints one blank line; skipping blank lines turns that
    // into an empty set.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.insert(line);
    return offered;
}

std::string listed(const Names& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace

TEST(Completion, OffersTheCommandsAndOptionsOfTheHelp)
{
    const std::vector<std::string> commands = helpCommands();
    // Without a floor here, a help text parsed to nothing would let the loop below pass with no
    // command checked.
    ASSERT_GE(commands.size(), 5u);
    Names expected(commands.begin(), commands.end());
    expected.insert("help");
    EXPECT_EQ(listed(completions({"pcxtool", ""})), listed(expected));
    for (const std::string& command : commands) {
        Names options = optionsIn(usageLines(commandHelpText(command)));
        options.insert({"--module", "--max-pixels", "--help"});
        EXPECT_EQ(listed(completions({"pcxtool", command, "x.dcx", "--"})), listed(options))
            << command;
    }
}

TEST(Completion, OffersValuesFoldersAndFiles)
{
    const std::string folder = scratch("-completion");
    // Clears a leftover pages entry first, since EEXIST below would also accept a plain file of
    // that name.
    std::remove((folder + "/pages").c_str());
    ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    ASSERT_TRUE(mkdir((folder + "/pages").c_str(), 0755) == 0 || errno == EEXIST);
    fixture::writeRealFile(folder + "/a b.pcx", {1, 2, 3});
    fixture::writeRealFile(folder + "/a.dcx", {1, 2, 3});
    const std::string in = folder + "/";
    struct Case {
        std::vector<std::string> words;
        std::string offered;  // sorted, space-separated
    };
    // A global option's value, such as lib.so, must not be taken for the command. Bash breaks
    // words at =, so --format=p arrives as three words. The expected values stand in text order,
    // hence 24 before 4. After convert's --to only the folder pages is offered, not the two files
    // beside it.
    const Case cases[] = {
        {{"pcxtool", "--mo"}, "--module"},
        {{"pcxtool", "-"}, "--help --max-pixels --module --version"},
        {{"pcxtool", "--module", "lib.so", "i"}, "info"},
        {{"pcxtool", "--max-pixels", "9", "de"}, "delete"},
        {{"pcxtool", "help", "co"}, "compact convert"},
        {{"pcxtool", "convert", "a.pcx", "--format", ""}, "dcx pbm pcx pdf pgm png pnm ppm tif tiff"},
        {{"pcxtool", "extract", "a.dcx", "-", "--format", "=", "p"}, "pbm pcx pdf pgm png pnm ppm"},
        {{"pcxtool", "add", "a.dcx", "b.png", "--depth", ""}, "1 24 4 8"},
        {{"pcxtool", "delete", "a.dcx", "--page", "l"}, "last"},
        {{"pcxtool", "convert", "x.pcx", "--jobs", ""}, ""},
        {{"pcxtool", "move", "a.dcx", "--to", ""}, ""},
        {{"pcxtool", "convert", "x.pcx", "--to", in}, in + "pages"},
        {{"pcxtool", "info", in + "a"}, in + "a b.pcx " + in + "a.dcx"},
        {{"pcxtool", "--module", in + "a."}, in + "a.dcx"},
    };
    // The brackets make empty words and blanks visible in a failure message.
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        EXPECT_EQ(listed(completions(c.words)), c.offered) << line;
    }
}
