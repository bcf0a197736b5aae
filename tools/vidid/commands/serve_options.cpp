// SPDX-License-Identifier: MIT
#include "commands/serve_options.h"

#include "app/arguments.h"

namespace vidid::cli {

bool ParseDbList(std::string_view text, std::bitset<256> &dbs, std::string &error) {
    dbs.reset();
    if (text.empty()) {
        error = "the list is empty";
        return false;
    }
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t dash = item.find('-');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        const bool ok = dash == std::string_view::npos
                            ? ParseNumber(item, 255, first)
                            : ParseNumber(item.substr(0, dash), 255, first) &&
                                  ParseNumber(item.substr(dash + 1), 255, last);
        if (dash == std::string_view::npos) last = first;
        if (!ok || first > last) {
            error = "'" + std::string(item) + "' is neither a DB number (0 to 255) nor a range N-M";
            return false;
        }
        for (std::uint32_t db = first; db <= last; ++db) dbs.set(db);
        if (comma != std::string_view::npos && text.empty()) {
            error = "the list ends with a comma";
            return false;
        }
    }
    return true;
}

bool ParseListen(std::string_view text, std::string &host, std::uint16_t &port,
                 std::string &error) {
    std::string_view hostPart;
    std::string_view portPart;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            error = "an IPv6 address goes in brackets, with the port after it: [::1]:1502";
            return false;
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) {
            error = "give ADDRESS:PORT, such as 127.0.0.1:1502 or [::1]:1502";
            return false;
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
    }
    std::uint32_t number = 0;
    if (hostPart.empty()) {
        error = "the address is missing; 0.0.0.0 listens on every interface";
        return false;
    }
    if (!ParseNumber(portPart, 65535, number)) {
        error = "'" + std::string(portPart) + "' is not a port number from 0 to 65535";
        return false;
    }
    host = hostPart;
    port = static_cast<std::uint16_t>(number);
    return true;
}

bool ParseMetricsListen(std::string_view text, std::string &host, std::uint16_t &port,
                        std::string &error) {
    std::uint32_t number = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        if (!ParseNumber(text, 65535, number)) {
            error = "'" + std::string(text) + "' is not a port number from 0 to 65535";
            return false;
        }
        host = "127.0.0.1";
        port = static_cast<std::uint16_t>(number);
        return true;
    }
    return ParseListen(text, host, port, error);
}

}  // namespace vidid::cli
