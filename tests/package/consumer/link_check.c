/* Links against both installed libraries, by their installed names: the
 * module's exports and the kernel's services, hooks and functions, each
 * called through a pointer taken at link time. Built, not run: on Win32
 * it shows the import libraries map the __stdcall names the headers
 * declare. */
#include <stdio.h>

#include <pcxfilter/filter/pcxfilter.h>
#include <pcxfilter/kernel/kernel_api.h>
#include <pcxfilter/refkernel/imgkernel.h>

/* Any function's address; void (*)(void) converts to and from every
 * function pointer type. */
typedef void (*AnyFunction)(void);

static const AnyFunction linked[] = {
    (AnyFunction)fltInfo,           (AnyFunction)fltLoad,
    (AnyFunction)fltSave,           (AnyFunction)fltDeletePage,
    (AnyFunction)DllMain,           (AnyFunction)kernelOpen,
    (AnyFunction)kernelClose,       (AnyFunction)kernelRead,
    (AnyFunction)kernelSeek,        (AnyFunction)kernelWrite,
    (AnyFunction)kernelAlloc,       (AnyFunction)kernelFree,
    (AnyFunction)kernelSetPalette,  (AnyFunction)kernelReleaseBitmap,
    (AnyFunction)rkLineCallback,    (AnyFunction)rkProbeFileInfo,
    (AnyFunction)rkPrepareSave,     (AnyFunction)rkFetchRow,
    (AnyFunction)rkFinishSave,      (AnyFunction)rkFilterLoad,
    (AnyFunction)rkFilterUnload,    (AnyFunction)rkBitmapCreate,
    (AnyFunction)rkBitmapDestroy,   (AnyFunction)rkBitmapRow,
    (AnyFunction)rkInfoRequest,     (AnyFunction)rkLoadRequest,
    (AnyFunction)rkSaveRequest,
};

/* The format's constants are plain C constant expressions. */
static const unsigned char directory[DCX_DIRECTORY_SIZE] = {0};
typedef char DirectoryHoldsMagicAndSlots[DCX_DIRECTORY_SIZE == DCX_SLOT_SIZE * (DCX_MAX_PAGES + 2) ? 1 : -1];

int main(void)
{
    size_t count = 0;
    for (size_t i = 0; i < sizeof linked / sizeof linked[0]; ++i)
        count += linked[i] != NULL;
    printf("%u functions linked, a directory of %u bytes\n", (unsigned)count,
           (unsigned)sizeof directory);
    return 0;
}
