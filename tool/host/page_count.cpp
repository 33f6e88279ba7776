/*
 * Asks the module about a file's pages and turns its refusals into messages. The plain count looks
 * at the file's kind first, then has the host made ready and asks for page 1, whose info carries
 * the count. The tolerant count builds on it and falls back on other pages, then on the
 * container's directory.
 */
#include "host/page_count.h"

#include "files/files.h"
#include "host/problems.h"

namespace pcxtool {

bool countPages(Context* context, const std::string& file, int32_t* pages, std::string* error)
{
    FileLook look = lookAt(file);
    std::string problem = kindProblem(file, look);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    if (!ensureHost(context, error))
        return false;
    PageInfo info;
    int32_t rc = hostInfo(context->host, file, 1, &info);
    if (rc != SUCCESS) {
        *error = pageLabel(file, 1) + infoProblem(file, 1, rc);
        return false;
    }
    *pages = info.pages;
    return true;
}

bool countReadablePages(Context* context, const std::string& file, int32_t* pages,
                        std::string* error)
{
    if (countPages(context, file, pages, error))
        return true;
    // Page 1 of a container cannot be described: the count comes from
    // another page, or from the directory when none can be described.
    const FileLook look = lookAt(file);
    // Only a DCX with listed pages has a fallback; in the other cases the message countPages left
    // in error stands.
    if (!context->hostReady || look.kind != FileKind::DCX || look.containerPages < 1)
        return false;
    // Page 1 has already failed in countPages. When a later page answers, error still holds that
    // message, so go by the return value.
    for (int32_t page = 2; page <= look.containerPages; ++page) {
        PageInfo info;
        if (hostInfo(context->host, file, page, &info) == SUCCESS) {
            *pages = info.pages;
            return true;
        }
    }
    *pages = look.containerPages;
    return true;
}

bool pageInfo(Context* context, const std::string& file, int32_t page, PageInfo* info,
              std::string* error)
{
    if (!ensureHost(context, error))
        return false;
    int32_t rc = hostInfo(context->host, file, page, info);
    if (rc != SUCCESS) {
        *error = pageLabel(file, page) + infoProblem(file, page, rc);
        return false;
    }
    return true;
}

}  // namespace pcxtool
