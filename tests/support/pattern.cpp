// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "pattern.hpp"

#include <map>
#include <mutex>
#include <regex>
#include <string_view>

namespace support {

namespace {

// Each pattern is compiled once: the call logs are read line by line, under emulators too.
const std::regex& compiled(const std::string& pattern) {
    static std::mutex lock;
    static std::map<std::string, std::regex> patterns;
    // Held for the lookup and the insertion together, so that two threads cannot change the map at
    // once.
    const std::lock_guard<std::mutex> held(lock);
    auto found = patterns.find(pattern);
    if (found == patterns.end())
        found = patterns.emplace(pattern, std::regex(pattern)).first;
    // The reference outlives the lock: map nodes do not move on later insertions, and no entry is
    // ever erased.
    return found->second;
}

// Copies the groups out, since an smatch holds iterators into the searched text and a Match may
// outlive it.
Match groupsOf(const std::smatch& m) {
    std::vector<std::optional<std::string>> groups;
    for (const auto& group : m)
        groups.push_back(group.matched ? std::optional<std::string>(group.str()) : std::nullopt);
    return Match(std::move(groups));
}

} // namespace

// A group number beyond the pattern's groups throws std::out_of_range. The static empty string
// gives a group that took no part something lasting to refer to.
const std::string& Match::operator[](std::size_t group) const {
    static const std::string none;
    const auto& taken = groups_.at(group);
    return taken ? *taken : none;
}

std::optional<Match> matchWhole(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_match(text, m, compiled(pattern)))
        return std::nullopt;
    return groupsOf(m);
}

std::optional<Match> searchFirst(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, compiled(pattern)))
        return std::nullopt;
    return groupsOf(m);
}

std::vector<Match> searchAll(const std::string& text, const std::string& pattern) {
    std::vector<Match> matches;
    const std::regex& re = compiled(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        matches.push_back(groupsOf(*it));
    return matches;
}

// Puts a backslash before each character that has a meaning in a pattern: "a.b" becomes "a\.b",
// which no longer matches "axb".
std::string literally(const std::string& text) {
    static constexpr std::string_view special = R"(\^$.|?*+()[]{})";
    std::string pattern;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace support
