// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "window.hpp"

#include <iterator>
#include <sstream>
#include <thread>

namespace support {
namespace {

std::string milliseconds(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

} // namespace

SettledWindow settledWindow(const XTool& tool, const WindowWait& wait) {
    const auto start = Clock::now();
    std::vector<std::string> seen; // what the last look found
    auto seenSince = start;
    for (;;) {
        // Asked before the look, so a window that the look finds was the running game's.
        const bool running = wait.running();
        // xdotool exits 1 when no window matches: its output is what counts.
        std::istringstream out(
            tool({"xdotool", "search", "--onlyvisible", "--name", wait.name}).out);
        std::vector<std::string> ids{std::istream_iterator<std::string>{out},
                                     std::istream_iterator<std::string>{}};
        const auto now = Clock::now();
        if (ids != seen) {
            seen = std::move(ids);
            seenSince = now;
        } else if (seen.size() == 1 && now - seenSince >= wait.settle) {
            return {seen.front(), "", now - start};
        }

        std::string failure;
        if (!running)
            failure = "the game ended before its window settled";
        else if (now - start > wait.timeout)
            failure =
                "no single window named " + wait.name + " stayed for " + milliseconds(wait.settle);
        if (!failure.empty()) {
            std::string last;
            for (const auto& id : seen)
                last += " " + id;
            return {"",
                    failure + " (waited " + milliseconds(now - start) + "; the last look found" +
                        (last.empty() ? " none" : last) + ")",
                    now - start};
        }
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace support
