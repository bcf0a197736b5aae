// SPDX-License-Identifier: MIT
#include "app/tags.h"

#include <algorithm>
#include <cstdio>

#include "app/command.h"
#include "app/options.h"
#include "app/session.h"
#include "os/port_diagnosis.h"
#include "output/rows.h"
#include "plant/config.h"

namespace vidid::cli {
namespace {

// The file names each line's port and settings, and tags say their words.
constexpr std::string_view kExcluded[] = {"--port",   "--timeout",   "--baud",    "--data-bits",
                                          "--parity", "--stop-bits", "--channel", "--count"};
constexpr std::size_t kTagsListed = 8;  // of the plant's, in a usage error

void CheckOptions(const Arguments &arguments) {
    RefuseWithConfig(arguments, kExcluded);
    // dec, hex and bin: text, with raw words in that base.
    const OutputChoice output = OutputOption(arguments);
    if (output.format == OutputFormat::Text && output.base != ValueFormat::Both) {
        UsageError(*arguments.command, "--format " + *arguments.Value("--format") +
                                           " chooses the base of raw words; with --config a "
                                           "tag shows its type's form: text, csv or json");
    }
}

}  // namespace

void RefuseWithConfig(const Arguments &arguments, std::span<const std::string_view> options) {
    for (const std::string_view option : options) {
        if (arguments.Has(option)) {
            UsageError(*arguments.command, std::string(option) +
                                               " and --config exclude each other: the plant file "
                                               "names each line's port and settings, what clients "
                                               "may do there, and each tag's words");
        }
    }
}

std::optional<plant::Plant> LoadPlantFile(const Arguments &arguments, const DriverInfo &info) {
    const std::string path = *arguments.Value("--config");
    const plant::Loaded loaded =
        plant::LoadPlant(path, plant::LineDefaults{info.lineSettings, info.timeout});
    if (loaded.plant) return loaded.plant;
    RefusePlant(arguments, path, loaded.errors);
    return std::nullopt;
}

int RefusePlant(const Arguments &arguments, const std::string &file,
                std::span<const plant::ConfigError> errors) {
    if (!Quiet()) {
        for (const plant::ConfigError &error : errors) {
            std::fprintf(stderr, "%s\n", plant::ErrorText(file, error).c_str());
        }
    }
    return Fail(arguments, kUsage,
                file + " is refused (" + std::to_string(errors.size()) +
                    (errors.size() == 1 ? " mistake" : " mistakes") + "); no line was opened");
}

std::vector<std::size_t> ChooseTags(const Command &command, const plant::Plant &plant,
                                    const std::vector<std::string> &words) {
    std::vector<std::size_t> chosen;
    const auto choose = [&](std::size_t tag) {
        if (std::find(chosen.begin(), chosen.end(), tag) == chosen.end()) chosen.push_back(tag);
    };
    if (words.empty()) {
        for (std::size_t i = 0; i < plant.tags.size(); ++i) choose(i);
    }
    for (const std::string &word : words) {
        bool named = false;
        for (std::size_t i = 0; i < plant.tags.size(); ++i) {
            const std::string &name = plant.tags[i].name;
            if (name == word || name.starts_with(word + ".")) {
                named = true;
                choose(i);
            }
        }
        if (named) continue;
        std::string names;
        for (std::size_t i = 0; i < plant.tags.size() && i < kTagsListed; ++i) {
            names += (i == 0 ? "" : ", ") + plant.tags[i].name;
        }
        if (plant.tags.size() > kTagsListed) names += ", ...";
        UsageError(command, "no tag or group of tags '" + word + "' in " + plant.file +
                                (names.empty() ? " (it has no tags)" : " (its tags: " + names + ")"));
    }
    if (chosen.empty()) UsageError(command, plant.file + " has no tags to read");
    return chosen;
}

std::optional<int> PrepareTags(const Arguments &arguments, const std::vector<std::string> &words,
                               TagSession &session) {
    CheckOptions(arguments);
    auto first = std::make_unique<Host>();
    if (const std::optional<int> failed = StartHost(arguments, *first)) return failed;
    std::optional<plant::Plant> plant = LoadPlantFile(arguments, first->Info());
    if (!plant) return kUsage;
    session.plant = std::move(*plant);
    session.tags = ChooseTags(*arguments.command, session.plant, words);
    for (std::size_t line = 0; line < session.plant.lines.size(); ++line) {
        PlantLine used;
        used.line = line;
        for (const std::size_t tag : session.tags) {
            if (session.plant.tags[tag].line == line) used.tags.push_back(tag);
        }
        if (!used.tags.empty()) session.lines.push_back(std::move(used));
    }
    for (PlantLine &line : session.lines) {
        const std::string &name = session.plant.lines[line.line].name;
        if (const std::optional<int> failed = StartLineHost(arguments, name, session.lines.size() > 1,
                                                            first, line.host, line.label)) {
            return failed;
        }
    }
    return std::nullopt;
}

std::optional<int> StartLineHost(const Arguments &arguments, const std::string &name,
                                 bool several, std::unique_ptr<Host> &first,
                                 std::unique_ptr<Host> &host, std::string &label) {
    if (first) {
        host = std::move(first);
    } else {
        host = std::make_unique<Host>();
        if (const std::optional<int> failed = StartHost(arguments, *host)) return failed;
    }
    if (several) {
        label = name + ": ";
        host->LabelMessages(label);
    }
    StartTrace(arguments, *host, label);
    return std::nullopt;
}

std::optional<plant::TagReading> OpenLine(const Arguments &arguments, const plant::Line &line,
                                          Host &host, bool say) {
    const std::int32_t result = host.ColdStart(line.channel);
    if (result == NUV_DONE) return std::nullopt;
    plant::TagReading reading = plant::Failed(result, host.Diagnose(result));
    reading.why = "port '" + line.channel.given + "' did not open";
    if (say) {
        const std::string why =
            Quiet() ? std::string() : WhyNotOpened(line.channel.given, line.channel.port, line.channel.line);
        Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
             "line " + line.name + ": cannot open port '" + line.channel.given + "': " + why);
    }
    return reading;
}

bool CloseLine(const Arguments &arguments, const plant::Line &line, Host &host) {
    if (host.CloseCom() == NUV_DONE) return true;
    Fail(arguments, kFailed, "line " + line.name + ": port '" + line.channel.given +
                                 "' could not be closed");
    return false;
}

std::string BadTagText(const plant::Tag &tag, const plant::TagReading &reading) {
    if (reading.reason.empty()) return tag.name + " is bad: " + reading.why;
    return FailureText(tag.name + " is bad: " + reading.why, reading.reason, reading.advice);
}

}  // namespace vidid::cli
