// SPDX-License-Identifier: MIT
// Turns a program's --help text into its manual page, so that the page is
// made from the same option tables as the help and cannot drift from it.
// Usage: help_to_roff NAME VERSION SUMMARY OUT HELP [TITLE=HELP]...
// The first HELP file becomes SYNOPSIS and DESCRIPTION; each TITLE=HELP a
// section of its own (a command's help, say). In a help text an option is a
// line indented by a blank or a few and starting with '-' (or a term followed by
// two blanks), its description what follows on the line and on the lines
// indented below it; a line that ends
// with ':' and is not indented heads a subsection.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t Indent(const std::string &line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

std::string Trim(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Text as roff takes it: backslashes and hyphens escaped, no line that starts
// with a control character.
std::string Roff(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// An option ("  -p, --port P   text") or a term of a list ("  info     text").
bool IsOption(const std::string &line) {
    const std::size_t indent = Indent(line);
    if (indent < 1 || indent > 6 || indent >= line.size()) return false;
    return line[indent] == '-' || line.find("  ", indent) != std::string::npos;
}

// "  -p, --port P        the serial device" -> "-p, --port P" and its text:
// the option ends at the first run of two blanks.
void SplitOption(const std::string &line, std::string &option, std::string &text) {
    const std::string body = line.substr(Indent(line));
    const std::size_t gap = body.find("  ");
    option = Trim(body.substr(0, gap));
    text = gap == std::string::npos ? std::string() : Trim(body.substr(gap));
}

// A description line that lays out a table of its own ("KIND    any, 1a ...")
// starts a line of the page too.
bool StartsARow(const std::string &line) {
    const std::string text = Trim(line);
    const std::size_t gap = text.find("  ");
    return gap != std::string::npos && text.find(' ') == gap;
}

// The option line at i and the lines that describe it.
std::size_t Option(std::ostream &out, const std::vector<std::string> &lines, std::size_t i) {
    std::string option;
    std::string text;
    SplitOption(lines[i], option, text);
    out << ".TP\n.B " << Roff(option) << "\n";
    if (!text.empty()) out << Roff(text) << "\n";
    const std::size_t indent = Indent(lines[i]);
    std::size_t next = i + 1;
    for (; next < lines.size() && !Trim(lines[next]).empty() && !IsOption(lines[next]) &&
           Indent(lines[next]) > indent;
         ++next) {
        if (StartsARow(lines[next])) out << ".br\n";
        out << Roff(Trim(lines[next])) << "\n";
    }
    return next;
}

// A paragraph of prose from i; one that ends with ':' right before options
// is their heading.
std::size_t Paragraph(std::ostream &out, const std::vector<std::string> &lines, std::size_t i) {
    std::size_t end = i;
    while (end < lines.size() && !Trim(lines[end]).empty() && !IsOption(lines[end])) ++end;
    std::string joined;
    for (std::size_t k = i; k < end; ++k) joined += (k > i ? " " : "") + Trim(lines[k]);
    if (end < lines.size() && IsOption(lines[end]) && joined.ends_with(':')) {
        out << ".SS " << Roff(joined.substr(0, joined.size() - 1)) << "\n";
        return end;
    }
    out << ".PP\n";
    for (std::size_t k = i; k < end; ++k) out << Roff(Trim(lines[k])) << "\n";
    return end;
}

void Body(std::ostream &out, const std::vector<std::string> &lines, std::size_t from) {
    for (std::size_t i = from; i < lines.size();) {
        if (Trim(lines[i]).empty()) {
            ++i;
        } else if (IsOption(lines[i])) {
            i = Option(out, lines, i);
        } else {
            i = Paragraph(out, lines, i);
        }
    }
}

// The first help text's usage lines, up to the first empty line or description.
std::size_t Synopsis(std::ostream &out, const std::vector<std::string> &lines) {
    std::size_t i = 0;
    out << ".SH SYNOPSIS\n";
    while (i < lines.size() && lines[i].starts_with("Usage: ")) {
        out << Roff(lines[i].substr(7)) << "\n.br\n";
        ++i;
    }
    return i;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: help_to_roff NAME VERSION SUMMARY OUT HELP [TITLE=HELP]...\n");
        return 64;
    }
    const std::string name = argv[1];
    std::ostringstream page;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    page << ".TH " << upper << " 1 \"\" \"" << Roff(name + " " + argv[2]) << "\" \"User Commands\"\n";
    page << ".SH NAME\n" << Roff(name) << " \\- " << Roff(argv[3]) << "\n";
    const std::vector<std::string> main = Lines(argv[5]);
    if (main.empty()) {
        std::fprintf(stderr, "help_to_roff: %s is empty\n", argv[5]);
        return 1;
    }
    const std::size_t described = Synopsis(page, main);
    page << ".SH DESCRIPTION\n";
    Body(page, main, described);
    for (int i = 6; i < argc; ++i) {
        const std::string section = argv[i];
        const std::size_t equals = section.find('=');
        if (equals == std::string::npos) continue;
        page << ".SH " << Roff(section.substr(0, equals)) << "\n";
        Body(page, Lines(section.substr(equals + 1)), 0);
    }
    std::ofstream out(argv[4]);
    out << page.str();
    return out ? 0 : 1;
}
