// PCX and DCX files as containers of stored pages, read and written by the
// tool itself without decoding: the directory as every reader reads it, the
// bytes that make up one page, copies of those bytes into other files, and
// directories rewritten in place. Every size and offset read from a file is
// checked in 64-bit arithmetic before it positions a read or sizes a buffer;
// every failure is one message that names the file.
#ifndef PCXTOOL_FILES_CONTAINER_H
#define PCXTOOL_FILES_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcxtool {

// A file open for the container functions: its descriptor and the name
// messages give it.
struct ContainerFile {
    int fd = -1;
    std::string name;
};

enum class ContainerKind { PCX, DCX };

// What a file lists, as the module reads it: a plain PCX file is one page at
// offset 0; a DCX file's pages are its slots before the first zero slot, at
// most 1023, and only while a slot lies wholly below the lowest page offset
// listed before it.
struct ContainerListing {
    ContainerKind kind = ContainerKind::PCX;
    std::vector<uint32_t> offsets;  // page p (from 1) starts at offsets[p - 1]
    uint64_t fileSize = 0;
    bool terminated = true;  // DCX: the list ends with a zero slot inside the directory
};

// Reads the listing. Refused with a message: a file that cannot be read, an
// empty one, one that is neither PCX nor DCX, a DCX directory that lists no
// page, and a file of 2 GiB or more (past the kernel's positions).
bool readListing(const ContainerFile& file, ContainerListing* listing, std::string* error);

// Page p's extent: from its offset to the smallest listed offset above it
// and below the file's size, else to the end of the file.
struct PageExtent {
    uint64_t start = 0;
    uint64_t end = 0;
};
PageExtent pageExtent(const ContainerListing& listing, int32_t page);

// Bytes of a file: length bytes from offset.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The bytes that reproduce one page exactly as the module reads it when they
// are stored one after the other as a page: its header and line data, found
// by walking the lines the header describes within the extent, then, for a
// 256-colour page, the 769-byte palette trailer the module takes (the one
// right after the data, else the one ending the extent). A page whose walk
// runs out before its last row, whose header the walk cannot follow, or
// whose 256 colours come from no trailer is kept whole: its whole extent.
struct StoredPage {
    int32_t page = 0;
    PageExtent extent;
    std::vector<ByteRange> ranges;
    bool keptWhole = false;
    std::string whyWhole;  // "cut short", ... when keptWhole
};

// Finds page (1 to the listing's count) of file. Refused with a message: a
// page out of range, one whose slot points at or past the end of the file,
// and a failed read.
bool findStoredPage(const ContainerFile& file, const ContainerListing& listing, int32_t page,
                    StoredPage* stored, std::string* error);
// The same page kept whole, whatever its walk finds.
StoredPage wholePage(const ContainerListing& listing, int32_t page);
// Bytes the page's ranges hold together.
uint64_t storedLength(const StoredPage& stored);

// Where a copied page goes in a DCX file: appended, inserted as page N (1 to
// the count + 1; the pages from N on move up), or replacing page N (1 to the
// count; the old page's bytes stay, listed by no slot, as the module leaves
// them).
enum class PagePlace { APPEND, INSERT, REPLACE };
struct PagePlacement {
    PagePlace place = PagePlace::APPEND;
    int32_t page = 0;
};

// Writes the stored page of source as the whole of target, a plain PCX file
// (written from offset 0 and cut to the page's length).
bool copyPageAsPcx(const ContainerFile& source, const StoredPage& stored,
                   const ContainerFile& target, std::string* error);

// Copies the stored page of source into target, open for reading and
// writing (a working copy), as the module's save places a page: an empty
// target becomes a container with its directory area of 4100 bytes and the
// page at 4100; a plain PCX target becomes one whose page 1 is the old file,
// moved to 4100; a container whose pages begin inside the directory area has
// them moved up to 4100 first; the page's bytes go at the end of the file and
// the directory is written with its terminating zero. Refused before
// anything is written: a full directory (1023 pages) for an append or
// insert, a placement page out of range, a target that is neither empty nor
// PCX nor DCX, and a result of 2 GiB or more.
bool copyPageIntoDcx(const ContainerFile& source, const StoredPage& stored,
                     const ContainerFile& target, const PagePlacement& placement,
                     std::string* error);

// Rewrites the directory of a DCX file in place to list offsets, which must
// be the offsets it lists now in another order (the data does not move and
// the file keeps its length), and flushes the file to disk.
bool writeDirectoryInPlace(const ContainerFile& file, const ContainerListing& listing,
                           const std::vector<uint32_t>& offsets, std::string* error);

// The stored pages of source for the page numbers in order (each 1 to the
// listing's count, repeats allowed).
bool findStoredPages(const ContainerFile& source, const ContainerListing& listing,
                     const std::vector<int32_t>& order, std::vector<StoredPage>* pages,
                     std::string* error);

// Writes target (empty, open for writing) as a new DCX file holding pages of
// source one after the other and nothing else: a directory area of 4100
// bytes, page 1 at 4100, each page right after the one before. 1 to 1023
// pages, and less than 2 GiB in all.
bool rewriteContainer(const ContainerFile& source, const std::vector<StoredPage>& pages,
                      const ContainerFile& target, std::string* error);

// The file size rewriteContainer gives for these pages.
uint64_t rewrittenSize(const std::vector<StoredPage>& pages);

}  // namespace pcxtool

#endif
