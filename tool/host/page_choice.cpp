/*
 * Turns the text of page options into page numbers, in two stages. Syntax is checked without a
 * file, so a bad option can be refused before one is opened; ranges are checked later against the
 * page count the caller passes in. In a page list, "last" stays a marker until that count is
 * known, so one parsed list can be applied to files of different lengths. Pages chosen from a list
 * come out in ascending order, each once, however the list was written.
 */
#include "host/page_choice.h"

#include <climits>

#include "host/whole_number.h"

namespace pcxtool {

// A number such as 0 or -3 passes here: it is well formed, and choosePage refuses it with a
// message that names the file and its page count.
bool pageSyntaxOk(const std::string& text, bool allowLast, std::string* error)
{
    int64_t number = 0;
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

// One page more than the file has is allowed, which places the new page after the last: a file of
// 3 pages takes 1 to 4. "last" is not accepted.
bool chooseInsertPage(const std::string& file, const std::string& text, int32_t pages,
                      int32_t* page, std::string* error)
{
    if (!choosePage(file, text, pages + 1, false, page, error)) {
        // choosePage was told pages + 1 and would claim the file has 4 pages when it has 3, so its
        // message is replaced by one with the true count. The case is known by the words "out of
        // range", which must stay the same in both functions.
        if (error->find("out of range") != std::string::npos)
            *error = file + ": page " + text + " is out of range: the file has " +
                     std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                     " (insert as page 1 to " + std::to_string(pages + 1) + ")";
        return false;
    }
    return true;
}

namespace {

std::string pagesWord(int32_t pages)
{
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// One end of a span: a page number, or "last". Numbers below 1 are
// refused against the file, with the others out of its range.
bool readPageEnd(const std::string& word, int64_t* page)
{
    if (word == "last") {
        *page = PAGE_LAST;
        return true;
    }
    return parseInteger(word, INT32_MIN, INT32_MAX, page);
}

// "what: not a page number or 'last'", naming the word unless it is the
// whole value the label shows.
std::string notPageWord(const std::string& label, const std::string& word, bool whole)
{
    return label + ": " + (whole ? std::string() : "'" + word + "' is ") +
           "not a page number or 'last'";
}

// The item is tried as a single page first and split only when that fails. range reports how the
// item was written, not how many pages it covers: "5-5" is a range of one page.
bool readSpan(const std::string& label, const std::string& item, bool whole, PageSpan* span,
              bool* range, std::string* error)
{
    *range = false;
    if (readPageEnd(item, &span->first)) {
        span->last = span->first;
        return true;
    }
    // A leading '-' is a sign, as in a lone "-1", not a range.
    const size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
        *error = notPageWord(label, item, whole);
        return false;
    }
    *range = true;
    // "-1-3" is split at its second dash into "-1" and "3"; the negative end passes here and
    // choosePages refuses it.
    const std::string from = item.substr(0, dash);
    const std::string to = item.substr(dash + 1);
    if (!readPageEnd(from, &span->first)) {
        *error = notPageWord(label, from, false);
        return false;
    }
    if (!readPageEnd(to, &span->last)) {
        *error = notPageWord(label, to, false);
        return false;
    }
    // Only two plain numbers can be compared without a file: "5-2" is refused here, while "last-2"
    // has to wait for the page count in choosePages.
    if (span->first != PAGE_LAST && span->last != PAGE_LAST && span->first > span->last) {
        *error = label + ": the range " + item + " goes down; write it from the lower page";
        return false;
    }
    return true;
}

}  // namespace

// "1,4-6" gives the spans 1 to 1 and 4 to 6. After a failure the list holds the spans read before
// the bad item, so it is not to be used.
bool parsePageList(const std::string& label, const std::string& text, PageList* list,
                   std::string* error)
{
    list->text = text;
    list->spans.clear();
    list->several = false;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        PageSpan span;
        bool range = false;
        // item equals text only when there is no comma; the label then already shows the word, and
        // the message does not repeat it.
        if (!readSpan(label, item, item == text, &span, &range, error))
            return false;
        list->several = list->several || range;
        list->spans.push_back(span);
        if (comma == std::string::npos)
            break;
        // A comma alone sets this, so "3,3" counts as several although it names one page.
        list->several = true;
        start = comma + 1;
    }
    return true;
}

// Pages are marked first and collected afterwards, which sorts them and drops repeats: "5,1-3,2"
// on a file of 6 pages gives 1, 2, 3, 5.
bool choosePages(const std::string& file, const PageList& list, int32_t pages,
                 std::vector<int32_t>* chosen, std::string* error)
{
    // One entry more than there are pages, so that a page number is its own index; entry 0 is
    // never marked.
    std::vector<bool> named(static_cast<size_t>(pages < 0 ? 0 : pages) + 1, false);
    for (const PageSpan& span : list.spans) {
        const int64_t first = span.first == PAGE_LAST ? pages : span.first;
        const int64_t last = span.last == PAGE_LAST ? pages : span.last;
        // Picks the end to name in the message: the first if it is below 1, else the last.
        const int64_t below = first < 1 ? first : last;
        if (below < 1) {
            *error = file + ": page " + std::to_string(below) +
                     " is out of range: pages are numbered from 1";
            return false;
        }
        // The same choice at the top: with 3 pages, "5-9" is refused for page 5 and "2-9" for page
        // 9. Past this test both ends lie within 1 to pages, which keeps the marking below inside
        // the vector.
        const int64_t past = first > pages ? first : last;
        if (past > pages) {
            *error = file + ": page " + std::to_string(past) +
                     " is out of range: the file has " + pagesWord(pages);
            return false;
        }
        // Only "last-N" can go down once "last" stands for the page count.
        if (first > last) {
            *error = file + ": the range last-" + std::to_string(last) + " goes down: the "
                     "last page is " + std::to_string(pages);
            return false;
        }
        for (int64_t page = first; page <= last; ++page)
            named[static_cast<size_t>(page)] = true;
    }
    // Reached only when every span has passed, so a refused list leaves chosen as it was.
    chosen->clear();
    for (int32_t page = 1; page <= pages; ++page)
        if (named[static_cast<size_t>(page)])
            chosen->push_back(page);
    return true;
}

}  // namespace pcxtool
