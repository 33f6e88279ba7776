// Page deletion: removes one page's slot from a container's directory.
#ifndef PCXFILTER_DCX_DELETE_H
#define PCXFILTER_DCX_DELETE_H

#include <cstdint>

#include "filter/host_records.h"

int32_t pcxDeletePage(FilterDeleteRequest* request);

#endif
