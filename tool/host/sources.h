// What a command's picture inputs stand for: every picture of a picture file
// (PNG, TIFF, JPEG or binary Netpbm; a TIFF may hold several), every page of
// a PCX or DCX file in order, or "FILE[LIST]", the listed pages of one; and each such page made ready to be saved, decoded
// through the module.
#ifndef PCXTOOL_HOST_SOURCES_H
#define PCXTOOL_HOST_SOURCES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/prepare.h"

namespace pcxtool {

struct PageSource {
    std::string file;
    int32_t page = 0;  // 0: a picture file; else a page of a PCX or DCX file
    int32_t image = 0;   // a picture file's picture, from 0 (a TIFF's directory)
    int32_t images = 1;  // the pictures the file holds
};

// The sources an input names, appended to sources. "FILE[LIST]" is read as
// pages of FILE only when the whole text names no file. A picture file is
// looked into only for the pictures it holds: reading one says what else is
// wrong with it.
bool expandInput(Context* context, const std::string& input, std::vector<PageSource>* sources,
                 std::string* error);

// Whether the input is written as "FILE[LIST]" and names no file itself;
// if so, FILE and LIST.
bool namesListedPages(const std::string& input, std::string* file = nullptr,
                      std::string* list = nullptr);

// "FILE" for a file of one picture, "FILE: page N" for a page or for a
// picture of several: what messages call it.
std::string sourceName(const PageSource& source);

// Decodes the page of a PCX or DCX file (source.page above 0) into a new
// reference bitmap with its palette and resolution, for the caller to
// destroy. A page cut short is refused, or with context->keepTruncated
// kept with its missing rows black, which note then says (empty otherwise).
bool loadPageBitmap(Context* context, const PageSource& source, BitmapDescriptor** bitmap,
                    std::string* note, std::string* error);

// Reads the source and makes it ready at the depth (0: a page keeps its own
// depth when that holds its colours, a picture gets the lossless default).
// A page cut short is refused as extract refuses it, or with
// context->keepTruncated kept with its missing rows black, which note then
// says (note is empty otherwise).
bool prepareSource(Context* context, const PageSource& source, int32_t requestedDepth,
                   bool dropAlpha, PreparedPage* page, std::string* note, std::string* error);

}  // namespace pcxtool

#endif
