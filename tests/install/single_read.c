// SPDX-License-Identifier: MIT
/* A host built against an installed libvidid, as a Linux developer builds
 * one: linked to the library (pkg-config or find_package), NuvMain called
 * directly. Reads one word with SingleRead and prints "VERSION DB WORD VALUE".
 * Usage: single_read PORT DB WORD */
#include <vidid/nuv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char context[NUV_CONTEXT_SIZE];

static int32_t Call(uint32_t operation, void *params) {
    CallBlock block;
    memset(&block, 0, sizeof block);
    block.context = context;
    block.operation = operation;
    block.params = params;
    return NuvMain(&block);
}

/* Only errors: the trace-level messages of a good read are noise here. */
static void Errors(int32_t level, const char *text) {
    if (level >= NUV_LOG_ERROR) fprintf(stderr, "%d %s\n", (int)level, text);
}

int main(int argc, char **argv) {
    if (argc != 4 || strlen(argv[1]) >= sizeof(((ColdStartParams *)0)->portName)) {
        fprintf(stderr, "usage: single_read PORT DB WORD (PORT at most 11 characters)\n");
        return 64;
    }
    NuvSetLogSink(Errors);

    DriverInfo info;
    memset(&info, 0, sizeof info);
    if (Call(NUV_GET_NUV_INFO, &info) != NUV_DONE || info.contextSize != NUV_CONTEXT_SIZE) {
        fprintf(stderr, "single_read: GetNuvInfo failed or announced another context size\n");
        return 2;
    }
    ColdStartParams start;
    memset(&start, 0, sizeof start);
    strcpy(start.portName, argv[1]);
    start.openNow = 1;
    start.timeout = 50; /* 500 ms: a margin for a loaded machine */
    start.lineSettings = info.lineSettings;
    if (Call(NUV_COLD_START, &start) != NUV_DONE) {
        fprintf(stderr, "single_read: ColdStart on %s failed\n", argv[1]);
        return 2;
    }
    uint16_t values[2] = {0, 0};
    ReadRequest request;
    memset(&request, 0, sizeof request);
    request.dbNumber = (uint32_t)strtoul(argv[2], NULL, 10);
    request.wordNumber = (uint32_t)strtoul(argv[3], NULL, 10);
    request.bitNumber = -1;
    request.values = values;
    const int32_t result = Call(NUV_SINGLE_READ, &request);
    if (Call(NUV_CLOSE_COM, NULL) != NUV_DONE) fprintf(stderr, "single_read: CloseCom failed\n");
    if (result != NUV_DONE) {
        fprintf(stderr, "single_read: SingleRead returned %d\n", (int)result);
        return 2;
    }
    printf("%s %u %u %u\n", VIDID_VERSION, (unsigned)request.dbNumber,
           (unsigned)request.wordNumber, (unsigned)values[1]);
    return 0;
}
