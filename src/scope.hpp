// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Runs a release step when the scope ends, on the normal path and during unwinding alike.
#pragma once

#include <utility>

namespace rallo {

template <typename Release> class ScopeGuard {
  public:
    explicit ScopeGuard(Release release) : release_(std::move(release)) {}
    ~ScopeGuard() { release_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

  private:
    Release release_;
};

} // namespace rallo
