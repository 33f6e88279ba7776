/* Result codes of every operation: 1 is success, failures are negative.
 * Values returned by the kernel's hooks pass through unchanged. */
#ifndef PCXFILTER_RESULT_CODES_H
#define PCXFILTER_RESULT_CODES_H

enum PcxResultCode {
    SUCCESS = 1,
    ERROR_NO_MEMORY = -1,
    ERROR_SEEK = -4,
    ERROR_WRITE = -5,
    ERROR_READ = -7,
    ERROR_NO_FILE_NAME = -8,
    ERROR_FORMAT = -9,
    ERROR_OPEN = -10,
    ERROR_INVALID_ARGUMENT = -13,
    ERROR_CREATE = -14,
    ERROR_BITS_PER_PIXEL = -27,
    ERROR_PAGE_RANGE = -310,
    ERROR_NOT_MULTIPAGE = -311
};

#endif
