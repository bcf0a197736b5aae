// SPDX-License-Identifier: MIT
/*
 * The stand-in for the host's TAVREN.dll: the log sink err that VIDID.DLL
 * imports, and a way for the loading program to receive the messages.
 */
#ifndef VIDID_TAVREN_H
#define VIDID_TAVREN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One formatted message, without a trailing newline. */
typedef void(__cdecl *TavrenSink)(int32_t level, const char *text);

/* What the host exports: formats printf-style and hands the text on. */
int __cdecl err(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* NULL restores the default: "level text" lines on stderr. */
void __cdecl TavrenSetSink(TavrenSink sink);
typedef void(__cdecl *TavrenSetSinkFunction)(TavrenSink sink);

#ifdef __cplusplus
}
#endif

#endif /* VIDID_TAVREN_H */
