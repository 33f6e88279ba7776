/*
 * Turns the text of a --page value into a page number, or into a message for the user.
 * pageSyntaxOk looks only at the form and needs no page count, while choosePage and
 * chooseInsertPage also check the number against the pages of the file.
 */
#include "cli/page_choice.h"

#include <climits>

#include "cli/command_line.h"

namespace pcxtool {

bool pageSyntaxOk(const std::string& text, bool allowLast, std::string* error)
{
    int64_t number = 0;
    // Only the form is judged: 0 and -3 pass here and are refused by the range check in
    // choosePage.
    if ((allowLast && text == "last") || parseInteger(text, INT32_MIN, INT32_MAX, &number))
        return true;
    *error = "--page " + text + ": not a page number" + (allowLast ? " or 'last'" : "");
    return false;
}

bool choosePage(const std::string& file, const std::string& text, int32_t pages, bool allowLast,
                int32_t* page, std::string* error)
{
    if (allowLast && text == "last") {
        *page = pages;
        return true;
    }
    int64_t number = 0;
    if (!parseInteger(text, INT32_MIN, INT32_MAX, &number)) {
        *error = "--page " + text + ": not a page number" + (allowLast ? " or 'last'" : "");
        return false;
    }
    if (number < 1 || number > pages) {
        *error = file + ": page " + text + " is out of range: the file has " +
                 std::to_string(pages) + (pages == 1 ? " page" : " pages");
        return false;
    }
    *page = static_cast<int32_t>(number);
    return true;
}

bool chooseInsertPage(const std::string& file, const std::string& text, int32_t pages,
                      int32_t* page, std::string* error)
{
    // One page more than the file has is allowed, for adding at the end: with 5 pages, 6 is
    // accepted. The range message is then rewritten, since choosePage would report 6 pages.
    if (!choosePage(file, text, pages + 1, false, page, error)) {
        if (error->find("out of range") != std::string::npos)
            *error = file + ": page " + text + " is out of range: the file has " +
                     std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                     " (insert as page 1 to " + std::to_string(pages + 1) + ")";
        return false;
    }
    return true;
}

}  // namespace pcxtool
