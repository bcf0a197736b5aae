// SPDX-License-Identifier: MIT
#include "gateway/plan.h"

#include <algorithm>
#include <limits>

namespace vidid::cli::gateway {
namespace {

constexpr std::uint32_t kDle = 0x10;
constexpr std::uint32_t kDbWords = 256;

// The runs of one DB, sorted by first word, read in consecutive groups: the
// least cost of the first j runs is the least, over the group that ends with
// run j, of that group's read and the best of the runs before it.
void PlanDb(std::span<const WordRun> runs, std::span<const std::size_t> order,
            const LineTiming &timing, std::vector<PlannedRead> &reads) {
    const std::size_t n = order.size();
    std::vector<double> best(n + 1, 0.0);
    std::vector<std::size_t> groupStart(n + 1, 0);
    for (std::size_t j = 1; j <= n; ++j) {
        best[j] = std::numeric_limits<double>::infinity();
        std::uint32_t end = 0;
        // From the group of run j alone outwards: a tie keeps the reads apart.
        for (std::size_t i = j; i >= 1; --i) {
            const WordRun &run = runs[order[i - 1]];
            end = std::max(end, run.first + run.count);
            const std::uint32_t words = end - run.first;
            if (words > kLargestBlock) break;
            const double cost = best[i - 1] + ReadCost::Seconds(run.db, words, timing);
            if (cost < best[j]) {
                best[j] = cost;
                groupStart[j] = i;
            }
        }
    }
    std::vector<PlannedRead> planned;
    for (std::size_t j = n; j >= 1; j = groupStart[j] - 1) {
        PlannedRead read;
        read.db = runs[order[groupStart[j] - 1]].db;
        read.first = runs[order[groupStart[j] - 1]].first;
        std::uint32_t end = 0;
        for (std::size_t k = groupStart[j]; k <= j; ++k) {
            const WordRun &run = runs[order[k - 1]];
            end = std::max(end, run.first + run.count);
            read.runs.push_back(order[k - 1]);
        }
        read.count = end - read.first;
        planned.push_back(std::move(read));
    }
    reads.insert(reads.end(), planned.rbegin(), planned.rend());
}

}  // namespace

double LineTiming::CharacterSeconds() const {
    return static_cast<double>(bitsPerCharacter) / static_cast<double>(baud == 0 ? 1 : baud);
}

double ReadCost::Characters(std::uint32_t db, std::uint32_t words) {
    // A DB number of 0x10 travels doubled in the query and in its reply.
    const std::uint32_t fixed = kDriverCharacters + kControllerCharacters + (db == kDle ? 2 : 0);
    return fixed + kCharactersPerWord * words;
}

double ReadCost::Seconds(std::uint32_t db, std::uint32_t words, const LineTiming &timing) {
    return Characters(db, words) * timing.CharacterSeconds() +
           kSends * static_cast<double>(timing.interFrameGapMs) / 1000.0;
}

std::vector<PlannedRead> PlanReads(std::span<const WordRun> runs, const LineTiming &timing) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const WordRun &run = runs[i];
        if (run.db < kDbWords && run.count >= 1 && run.count <= kLargestBlock &&
            run.first + run.count <= kDbWords) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const WordRun &x = runs[a];
        const WordRun &y = runs[b];
        if (x.db != y.db) return x.db < y.db;
        if (x.first != y.first) return x.first < y.first;
        return x.count > y.count;
    });
    std::vector<PlannedRead> reads;
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin;
        while (end < order.size() && runs[order[end]].db == runs[order[begin]].db) ++end;
        PlanDb(runs, std::span(order).subspan(begin, end - begin), timing, reads);
        begin = end;
    }
    return reads;
}

}  // namespace vidid::cli::gateway
