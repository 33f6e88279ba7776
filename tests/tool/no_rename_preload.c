/* Preloaded into pcxtool by the tool tests: a file system on which every
   rename fails, as when the disk goes read-only between the writing of a
   working file and its commit. Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>

int rename(const char* from, const char* to)
{
    (void)from;
    (void)to;
    errno = EROFS;
    return -1;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    (void)fromFolder;
    (void)from;
    (void)toFolder;
    (void)to;
    errno = EROFS;
    return -1;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    (void)flags;
    return renameat(fromFolder, from, toFolder, to);
}
