// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Regular expressions (std::regex, ECMAScript) for the tests, behind a header of plain types:
// <regex> is the costliest header here to compile (about nine seconds a file at -O2), and every
// build of the tests, natively, crossed and in each package build, pays it once, in pattern.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// One match: group 0 is the whole of it. A group that took no part in it reads as empty.
class Match {
  public:
    explicit Match(std::vector<std::optional<std::string>> groups) : groups_(std::move(groups)) {}
    const std::string& operator[](std::size_t group) const;
    bool took(std::size_t group) const { return groups_.at(group).has_value(); }

  private:
    std::vector<std::optional<std::string>> groups_;
};

// The pattern matching the whole text.
std::optional<Match> matchWhole(const std::string& text, const std::string& pattern);
// Its first match anywhere in the text.
std::optional<Match> searchFirst(const std::string& text, const std::string& pattern);
// Every match in the text, in order, none overlapping.
std::vector<Match> searchAll(const std::string& text, const std::string& pattern);
// The text as a pattern that matches it alone.
std::string literally(const std::string& text);

} // namespace support
