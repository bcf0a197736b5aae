// SPDX-License-Identifier: MIT
#include "table.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace vidid::bench {
namespace {

std::vector<Row> rows;
std::size_t failedChecks = 0;

}  // namespace

void Heading(std::string text) {
    Row row;
    row.figure = std::move(text);
    row.heading = true;
    rows.push_back(std::move(row));
}

Row &Add(std::string figure, std::string driver, std::string reference, double ratio, Goal goal,
         double target) {
    Row row;
    row.figure = std::move(figure);
    row.driver = std::move(driver);
    row.reference = std::move(reference);
    row.ratio = ratio;
    row.goal = goal;
    row.target = target;
    rows.push_back(std::move(row));
    return rows.back();
}

void Check(std::string figure, std::string driver, std::string reference, bool holds) {
    Add(std::move(figure), std::move(driver), std::move(reference)).ratioText =
        holds ? "same" : "DIFFER";
    if (!holds) ++failedChecks;
}

std::size_t Print() {
    std::size_t missed = failedChecks;
    std::printf("%-50s %-13s %-20s %-9s %-9s\n", "figure", "driver", "reference", "ratio",
                "target");
    for (const Row &row : rows) {
        if (row.heading) {
            std::printf("\n%s\n", row.figure.c_str());
            continue;
        }
        std::string ratio = row.ratioText;
        if (ratio.empty() && row.ratio >= 0) ratio = Number("%.3f", row.ratio);
        std::string target;
        std::string verdict;
        if (row.goal != Goal::kNone) {
            target = (row.goal == Goal::kAtMost ? "<= " : ">= ") + Number("%.2f", row.target);
            const bool met =
                row.goal == Goal::kAtMost ? row.ratio <= row.target : row.ratio >= row.target;
            verdict = met ? "met" : "MISSED";
            if (!met) ++missed;
        }
        std::printf("  %-48s %-13s %-20s %-9s %-9s %s\n", row.figure.c_str(), row.driver.c_str(),
                    row.reference.c_str(), ratio.c_str(), target.c_str(), verdict.c_str());
    }
    return missed;
}

std::string Time(double seconds) {
    if (seconds < 1e-3) return Number("%.1f us", seconds * 1e6);
    if (seconds < 1.0) return Number("%.2f ms", seconds * 1e3);
    return Number("%.3f s", seconds);
}

std::string Number(const char *format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace vidid::bench
