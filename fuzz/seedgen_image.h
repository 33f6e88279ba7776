// The seeds of the image-reader target: PNGs of every colour type and
// depth written with libpng, some damaged, binary Netpbm files, and TIFF
// and JPEG files written with libtiff and libjpeg.
#ifndef PCXFILTER_FUZZ_SEEDGEN_IMAGE_H
#define PCXFILTER_FUZZ_SEEDGEN_IMAGE_H

#include <string>

namespace fuzz {

// Writes the seeds into directory, which exists; false when one could not
// be written.
bool writeImageSeeds(const std::string& directory);

// The TIFF and JPEG ones alone.
bool writeTiffJpegSeeds(const std::string& directory);

}  // namespace fuzz

#endif
