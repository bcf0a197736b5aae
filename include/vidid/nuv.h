// SPDX-License-Identifier: MIT
/*
 * VIDID: driver for Siemens S5 95U, 100U and 115U controllers through the
 * programming port. The host loads the library, finds NuvMain and calls it
 * with a CallBlock for every operation.
 *
 * All records are plain C structs. On a 32-bit target they have exactly the
 * host's byte offsets; on a 64-bit target the pointer fields widen to 8 bytes
 * and everything else keeps its order with natural alignment.
 */
#ifndef VIDID_NUV_H
#define VIDID_NUV_H

#include <stddef.h>
#include <stdint.h>

/* The version of this interface and of the driver built with it. */
#define VIDID_VERSION_MAJOR 0
#define VIDID_VERSION_MINOR 1
#define VIDID_VERSION_PATCH 0
#define VIDID_VERSION "0.1.0"

#if defined(_WIN32)
#define NUV_CALL __cdecl
#if defined(VIDID_BUILDING)
#define NUV_API __declspec(dllexport)
#else
#define NUV_API
#endif
#else
#define NUV_CALL
#if defined(VIDID_BUILDING)
#define NUV_API __attribute__((visibility("default")))
#else
#define NUV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of every operation. */
enum NuvResult {
    NUV_DONE = 0,    /* done */
    NUV_REFUSED = 1, /* refused before anything went on the line */
    NUV_FAILED = 2   /* failed */
};

/* Operation codes, the index of the operation table plus one. */
enum NuvOperation {
    NUV_COLD_START = 1,
    NUV_WARM_START = 2,
    NUV_SINGLE_ADDRESS_PARSER = 3,
    NUV_BLOCK_ADDRESS_PARSER = 4,
    NUV_SINGLE_READ = 5,
    NUV_BLOCK_READ = 6,
    NUV_SINGLE_WRITE = 7,
    NUV_BLOCK_WRITE = 10,
    NUV_END_NUV = 11,
    NUV_CLOSE_COM = 12,
    NUV_REOPEN_COM = 13,
    NUV_GET_NUV_INFO = 14,
    NUV_CHANGE_NUV_PARAMS = 15
};

/* Size of the per-channel context the host allocates (GetNuvInfo announces it). */
#define NUV_CONTEXT_SIZE 596

/* Log levels the driver uses. */
#define NUV_LOG_TRACE 8
#define NUV_LOG_ERROR 32

typedef struct CallBlock {
    void *context;      /* the channel's context block */
    uint32_t operation; /* 1 to 16 */
    uint32_t channel;   /* names the channel's initialisation file */
    uint32_t unused;
    void *params;       /* the operation's parameter record */
} CallBlock;

/* Line settings as the host gives them; stop-bit and parity codes are the
 * Win32 ones: stop bits 0 one, 1 one and a half, 2 two; parity 0 none,
 * 1 odd, 2 even, 3 mark, 4 space. */
typedef struct LineSettings {
    uint16_t baud;
    uint16_t dataBits;
    uint16_t stopBits;
    uint16_t parity;
} LineSettings;

typedef struct DriverInfo {
    uint32_t word70;          /* always 70 */
    const char *shortName;    /* two texts, one behind the other */
    const char *banner;       /* 226 bytes, code page 437 box */
    uint32_t contextSize;     /* NUV_CONTEXT_SIZE */
    uint32_t timeout;         /* default time-out, units of 10 ms */
    LineSettings lineSettings;/* default line settings */
    uint32_t word1;           /* always 1 */
} DriverInfo;

typedef struct ColdStartParams {
    char portName[12];
    uint32_t openNow;         /* non-zero: open the port now */
    uint32_t timeout;         /* units of 10 ms */
    LineSettings lineSettings;
} ColdStartParams;

typedef struct ChangeParams {
    char portName[12];
    uint32_t timeout;         /* 0 and 0xFFFFFFFF keep the current one */
    LineSettings lineSettings;/* a baud of 0 keeps all four */
} ChangeParams;

typedef struct ParseRecord {
    const char *addressText;  /* in */
    uint32_t unused;
    int32_t gateType;         /* in, SingleAddressParser */
    int32_t blockSize;        /* in, BlockAddressParser */
    uint32_t dbNumber;        /* out */
    uint32_t word48;          /* out, always 48 */
    uint32_t wordNumber;      /* out */
    int32_t bitNumber;        /* out, -1 for a whole word */
    uint32_t word16;          /* out, always 16 */
} ParseRecord;

typedef struct ReadRequest {
    uint32_t unused0[2];
    uint32_t dbNumber;
    uint32_t unused12;
    uint32_t wordNumber;
    int32_t bitNumber;        /* SingleRead: -1 whole word, 0 to 15 one bit */
    uint32_t unused24[2];
    int32_t wordCount;        /* BlockRead: 0 to 255; SingleRead writes 1 */
    uint32_t unused36;
    uint16_t *values;         /* SingleRead: element 1; BlockRead: 0..count-1 */
} ReadRequest;

typedef struct WriteRequest {
    uint32_t unused0[2];
    uint32_t dbNumber;
    uint32_t unused12;
    uint32_t wordNumber;
    int32_t bitNumber;        /* -1 whole word, 0 to 15 set or clear a bit */
    uint32_t unused24[4];
    uint16_t *values;         /* element 1 is the value to write */
} WriteRequest;

/* The one entry point. */
NUV_API int32_t NUV_CALL NuvMain(CallBlock *callBlock);
typedef int32_t(NUV_CALL *NuvMainFunction)(CallBlock *callBlock);

/* Where the driver's messages go on hosts without TAVREN.dll: one formatted
 * text per message, no trailing newline. NULL restores the default (stderr). */
typedef void (*NuvLogSink)(int32_t level, const char *text);
#if !defined(_WIN32)
NUV_API void NuvSetLogSink(NuvLogSink sink);
typedef void (*NuvSetLogSinkFunction)(NuvLogSink sink);
#endif

/* The line trace: every piece of bytes the driver writes to a port or reads
 * from it, with the port's handle and a millisecond time stamp. Off (NULL) by
 * default; costs nothing while off. */
enum NuvTraceDirection {
    NUV_TRACE_TO_CONTROLLER = 0,
    NUV_TRACE_FROM_CONTROLLER = 1
};
typedef void(NUV_CALL *NuvTraceSink)(uint32_t port, uint32_t timeMs, int32_t direction,
                                     const uint8_t *bytes, uint32_t count);
NUV_API void NUV_CALL NuvSetTraceSink(NuvTraceSink sink);
typedef void(NUV_CALL *NuvSetTraceSinkFunction)(NuvTraceSink sink);

#ifdef __cplusplus
}
#endif

/* The host reads these records at fixed offsets: (32-bit offset, 64-bit offset). */
#if defined(__cplusplus)
#define NUV_STATIC_ASSERT(cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define NUV_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif
#ifdef NUV_STATIC_ASSERT
#define NUV_AT(type, field, at32, at64) \
    NUV_STATIC_ASSERT(offsetof(type, field) == (sizeof(void *) == 4 ? (at32) : (at64)), \
                      #type "." #field " is not where the host reads it")
#define NUV_SIZE(type, size32, size64) \
    NUV_STATIC_ASSERT(sizeof(type) == (sizeof(void *) == 4 ? (size32) : (size64)), \
                      #type " has the wrong size")
NUV_AT(CallBlock, context, 0, 0);
NUV_AT(CallBlock, operation, 4, 8);
NUV_AT(CallBlock, channel, 8, 12);
NUV_AT(CallBlock, unused, 12, 16);
NUV_AT(CallBlock, params, 16, 24);
NUV_SIZE(CallBlock, 20, 32);
NUV_AT(LineSettings, dataBits, 2, 2);
NUV_AT(LineSettings, stopBits, 4, 4);
NUV_AT(LineSettings, parity, 6, 6);
NUV_SIZE(LineSettings, 8, 8);
NUV_AT(DriverInfo, shortName, 4, 8);
NUV_AT(DriverInfo, banner, 8, 16);
NUV_AT(DriverInfo, contextSize, 12, 24);
NUV_AT(DriverInfo, timeout, 16, 28);
NUV_AT(DriverInfo, lineSettings, 20, 32);
NUV_AT(DriverInfo, word1, 28, 40);
NUV_SIZE(DriverInfo, 32, 48);
NUV_AT(ColdStartParams, openNow, 12, 12);
NUV_AT(ColdStartParams, timeout, 16, 16);
NUV_AT(ColdStartParams, lineSettings, 20, 20);
NUV_SIZE(ColdStartParams, 28, 28);
NUV_AT(ChangeParams, timeout, 12, 12);
NUV_AT(ChangeParams, lineSettings, 16, 16);
NUV_SIZE(ChangeParams, 24, 24);
NUV_AT(ParseRecord, gateType, 8, 12);
NUV_AT(ParseRecord, blockSize, 12, 16);
NUV_AT(ParseRecord, dbNumber, 16, 20);
NUV_AT(ParseRecord, word48, 20, 24);
NUV_AT(ParseRecord, wordNumber, 24, 28);
NUV_AT(ParseRecord, bitNumber, 28, 32);
NUV_AT(ParseRecord, word16, 32, 36);
NUV_SIZE(ParseRecord, 36, 40);
NUV_AT(ReadRequest, dbNumber, 8, 8);
NUV_AT(ReadRequest, wordNumber, 16, 16);
NUV_AT(ReadRequest, bitNumber, 20, 20);
NUV_AT(ReadRequest, wordCount, 32, 32);
NUV_AT(ReadRequest, values, 40, 40);
NUV_SIZE(ReadRequest, 44, 48);
NUV_AT(WriteRequest, dbNumber, 8, 8);
NUV_AT(WriteRequest, wordNumber, 16, 16);
NUV_AT(WriteRequest, bitNumber, 20, 20);
NUV_AT(WriteRequest, values, 40, 40);
NUV_SIZE(WriteRequest, 44, 48);
#undef NUV_AT
#undef NUV_SIZE
#endif

#endif /* VIDID_NUV_H */
