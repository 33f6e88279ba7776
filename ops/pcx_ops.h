// The workers behind fltInfo, fltLoad and fltSave.
#ifndef PCXFILTER_PCX_OPS_H
#define PCXFILTER_PCX_OPS_H

#include <cstdint>

#include "filter/host_records.h"

int32_t pcxInfo(FilterInfoRequest* request);
int32_t pcxLoad(FilterLoadRequest* request);
int32_t pcxSave(FilterSaveRequest* request);

#endif
