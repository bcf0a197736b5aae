// SPDX-License-Identifier: MIT
#include <cstdio>

#include "output/record.h"

namespace vidid::cli {

void RecordPrinter::Print(const Record &record) {
    if (format_ == OutputFormat::Csv && !headed_) {
        std::printf("%s\n", CsvHeader(record).c_str());
        headed_ = true;
    }
    std::printf("%s\n", (format_ == OutputFormat::Csv ? CsvRow(record) : JsonObject(record)).c_str());
    std::fflush(stdout);
}

}  // namespace vidid::cli
