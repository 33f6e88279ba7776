// What the PNG reader and writer share: one libpng context a file, and its
// error callbacks.
#ifndef PCXTOOL_IMAGE_PNG_SESSION_H
#define PCXTOOL_IMAGE_PNG_SESSION_H

#include <png.h>

#include <cstdio>

namespace pcxtool {

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp in the function that made the call, with the message
// kept here. The functions holding a setjmp keep only trivially
// destructible locals.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    char message[256] = {};
};

// The error callback: keeps the message and jumps back.
void onPngError(png_structp png, png_const_charp message);

// The warning callback of the writer: warnings are passed over.
void onPngWarning(png_structp png, png_const_charp message);

}  // namespace pcxtool

#endif
