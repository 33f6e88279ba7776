/* Preloaded into pcxtool by the tool tests: a file system that refuses
   unnamed temporary files (O_TMPFILE), as some do, so that the tool's
   named working file is what the tests see. Every other open goes
   through unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

static int refusedOrOpened(int folder, const char* path, int flags, va_list rest)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = (mode_t)va_arg(rest, int);
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return (int)syscall(SYS_openat, folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    int fd = refusedOrOpened(folder, path, flags, rest);
    va_end(rest);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    int fd = refusedOrOpened(folder, path, flags, rest);
    va_end(rest);
    return fd;
}
