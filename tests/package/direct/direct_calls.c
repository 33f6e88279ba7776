/* A program that calls the module's exports directly, linked with nothing
 * but the flags `pkg-config --cflags --libs pcxfilter` gives: it saves a
 * small 24-bit picture with fltSave, describes it with fltInfo and loads it
 * back with fltLoad, through the reference kernel's ready requests, and
 * checks that the pixels came back unchanged.
 *
 *   direct_calls OUT.pcx
 *
 * Prints "OUT.pcx: 5 x 3, 24 bits per pixel, pixels unchanged" and exits 0,
 * or names the call that failed and exits 1. */
#include <stdio.h>
#include <string.h>

#include <pcxfilter/filter/pcxfilter.h>
#include <pcxfilter/refkernel/imgkernel.h>

enum { WIDTH = 5, HEIGHT = 3, DEPTH = 24 };

/* Every byte of every row a value of its own. */
static void fillPixels(BitmapDescriptor* bitmap)
{
    for (int32_t row = 0; row < HEIGHT; ++row) {
        uint8_t* pixels = rkBitmapRow(bitmap, row);
        for (int32_t i = 0; i < WIDTH * 3; ++i)
            pixels[i] = (uint8_t)(row * 61 + i * 17 + 3);
    }
}

static int samePixels(BitmapDescriptor* a, BitmapDescriptor* b)
{
    for (int32_t row = 0; row < HEIGHT; ++row)
        if (memcmp(rkBitmapRow(a, row), rkBitmapRow(b, row), WIDTH * 3) != 0)
            return 0;
    return 1;
}

static int32_t describe(const char* path, FileInfoRecord* info)
{
    int32_t handle = kernelOpen(path, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1)
        return ERROR_OPEN;
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, info, 1);
    int32_t rc = fltInfo(&request);
    kernelClose(handle);
    return rc;
}

static int fail(const char* path, const char* call, int32_t rc)
{
    fprintf(stderr, "%s: %s gave result %d\n", path, call, (int)rc);
    return 1;
}

/* Saves, describes and loads; the two bitmaps are the caller's. */
static int roundTrip(const char* path, BitmapDescriptor* source, BitmapDescriptor* loaded)
{
    PageOptions options;
    FilterSaveRequest save;
    rkSaveRequest(&save, &options, path, source, DEPTH, 1, 0);
    remove(path); /* a new file, not a page appended to an old one */
    int32_t rc = fltSave(&save);
    if (rc != SUCCESS)
        return fail(path, "fltSave", rc);
    FileInfoRecord info;
    rc = describe(path, &info);
    if (rc != SUCCESS)
        return fail(path, "fltInfo", rc);
    if (info.width != WIDTH || info.height != HEIGHT || info.bitsPerPixel != DEPTH) {
        fprintf(stderr, "%s: fltInfo reports %d x %d, %d bits per pixel\n", path,
                (int)info.width, (int)info.height, (int)info.bitsPerPixel);
        return 1;
    }
    FilterLoadRequest load;
    rkLoadRequest(&load, &options, path, 1, loaded, 4096);
    rc = fltLoad(&load);
    if (rc != SUCCESS)
        return fail(path, "fltLoad", rc);
    if (!samePixels(source, loaded)) {
        fprintf(stderr, "%s: the loaded pixels differ from the saved ones\n", path);
        return 1;
    }
    printf("%s: %d x %d, %d bits per pixel, pixels unchanged\n", path, WIDTH, HEIGHT, DEPTH);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.pcx\n", argv[0]);
        return 2;
    }
    BitmapDescriptor* source = rkBitmapCreate(WIDTH, HEIGHT, DEPTH);
    BitmapDescriptor* loaded = rkBitmapCreate(WIDTH, HEIGHT, DEPTH);
    int status = 1;
    if (source != NULL && loaded != NULL) {
        fillPixels(source);
        status = roundTrip(argv[1], source, loaded);
    } else {
        fprintf(stderr, "rkBitmapCreate failed\n");
    }
    if (source != NULL)
        rkBitmapDestroy(source);
    if (loaded != NULL)
        rkBitmapDestroy(loaded);
    return status;
}
