/* The calling convention shared by the module's exports, the kernel's
 * services and the kernel's hooks: __stdcall on 32-bit Windows, the
 * platform default elsewhere. */
#ifndef PCXFILTER_KERNEL_CALL_H
#define PCXFILTER_KERNEL_CALL_H

#if defined(_WIN32) && defined(__i386__)
#define KERNEL_CALL __stdcall
#elif defined(_WIN32) && defined(_M_IX86)
#define KERNEL_CALL __stdcall
#else
#define KERNEL_CALL
#endif

#endif
