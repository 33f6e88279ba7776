/* A small host of the pcxfilter module, in C, built against an installed
 * pcxfilter: it loads the module through the reference kernel, prints what
 * fltInfo reports for every page of a PCX or DCX file, loads the first page
 * with fltLoad and, given a copy's name, saves that page with fltSave as a
 * PCX file and reports the copy the same way.
 *
 *   pcxhost MODULE FILE [COPY.pcx]
 *
 * For each page: "NAME page P of N: W x H pixels, B bits per pixel, X x Y dpi";
 * after the first page's load: "NAME page 1 loaded: sum S", S a checksum of
 * its pixels, equal for the file and its copy. */
#include <stdio.h>

#include <pcxfilter/refkernel/imgkernel.h>

/* The name of the file without its folder, so the report reads the same
 * wherever the files are. */
static const char* baseName(const char* path)
{
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at)
        if (*at == '/' || *at == '\\')
            name = at + 1;
    return name;
}

/* Prints every page of the file; the first page's record goes to first.
 * Returns SUCCESS or the first failing result. */
static int32_t reportPages(const RkFilter* filter, const char* path, FileInfoRecord* first)
{
    int32_t handle = kernelOpen(path, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1)
        return ERROR_OPEN;
    int32_t rc = SUCCESS;
    int32_t total = 1;
    for (int32_t page = 1; page <= total && rc == SUCCESS; ++page) {
        FileInfoRecord info;
        PageOptions options;
        FilterInfoRequest request;
        rkInfoRequest(&request, &options, handle, &info, page);
        rc = filter->fltInfo(&request);
        if (rc != SUCCESS)
            break;
        printf("%s page %d of %d: %d x %d pixels, %d bits per pixel, %d x %d dpi\n",
               baseName(path), (int)info.pageNumber, (int)info.totalPages, (int)info.width,
               (int)info.height, (int)info.bitsPerPixel, (int)info.xResolution,
               (int)info.yResolution);
        if (page == 1)
            *first = info;
        total = info.totalPages;
    }
    kernelClose(handle);
    return rc;
}

/* Loads page 1 into a new reference bitmap of the page's size and depth;
 * the reference line callback stores each row. */
static int32_t loadFirstPage(const RkFilter* filter, const char* path,
                             const FileInfoRecord* info, BitmapDescriptor** loaded)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(info->width, info->height, info->bitsPerPixel);
    if (bitmap == NULL)
        return ERROR_NO_MEMORY;
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, path, 1, bitmap, 65536);
    int32_t rc = filter->fltLoad(&request);
    if (rc != SUCCESS) {
        rkBitmapDestroy(bitmap);
        return rc;
    }
    *loaded = bitmap;
    return SUCCESS;
}

/* A 32-bit FNV-1a sum of the pixel bytes of every row. */
static uint32_t pixelSum(BitmapDescriptor* bitmap)
{
    uint32_t rowBytes = (uint32_t)(((int64_t)bitmap->width * bitmap->bitsPerPixel + 7) / 8);
    uint32_t sum = 2166136261u;
    for (int32_t row = 0; row < bitmap->height; ++row) {
        const uint8_t* pixels = rkBitmapRow(bitmap, row);
        for (uint32_t i = 0; pixels != NULL && i < rowBytes; ++i)
            sum = (sum ^ pixels[i]) * 16777619u;
    }
    return sum;
}

/* Saves the bitmap as a plain PCX file through the reference save hooks,
 * at its own depth (2 bits, which PCX saves lack, as 4). */
static int32_t savePage(const RkFilter* filter, const char* path, BitmapDescriptor* bitmap)
{
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, path, bitmap,
                  bitmap->bitsPerPixel == 2 ? 4 : bitmap->bitsPerPixel, 1, 0);
    remove(path); /* a new file, not a page of an old one */
    return filter->fltSave(&request);
}

/* Reports the file's pages and loads its first; the loaded page is kept
 * in *loaded. */
static int32_t reportAndLoad(const RkFilter* filter, const char* path, BitmapDescriptor** loaded)
{
    FileInfoRecord first;
    int32_t rc = reportPages(filter, path, &first);
    if (rc == SUCCESS)
        rc = loadFirstPage(filter, path, &first, loaded);
    if (rc == SUCCESS)
        printf("%s page 1 loaded: sum %08x\n", baseName(path), (unsigned)pixelSum(*loaded));
    else
        fprintf(stderr, "%s: result %d\n", path, (int)rc);
    return rc;
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s MODULE FILE [COPY.pcx]\n", argv[0]);
        return 2;
    }
    RkFilter filter;
    if (rkFilterLoad(argv[1], &filter) != 1 || filter.fltInfo == NULL ||
        filter.fltLoad == NULL || filter.fltSave == NULL) {
        fprintf(stderr, "cannot load the module %s\n", argv[1]);
        return 1;
    }
    BitmapDescriptor* page = NULL;
    BitmapDescriptor* copy = NULL;
    int32_t rc = reportAndLoad(&filter, argv[2], &page);
    if (rc == SUCCESS && argc == 4) {
        rc = savePage(&filter, argv[3], page);
        if (rc != SUCCESS)
            fprintf(stderr, "%s: saving gave result %d\n", argv[3], (int)rc);
        else
            rc = reportAndLoad(&filter, argv[3], &copy);
    }
    if (page != NULL)
        rkBitmapDestroy(page);
    if (copy != NULL)
        rkBitmapDestroy(copy);
    rkFilterUnload(&filter);
    return rc == SUCCESS ? 0 : 1;
}
