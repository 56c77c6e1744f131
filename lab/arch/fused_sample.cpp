// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT
//
// Compiled with contraction allowed, so that the guard against fused multiply-adds is seen to
// find both the scalar and the vectorised forms. Never linked into anything.
#include <cstddef>

double fusedScalarSample(double a, double b, double c) {
    return a * b + c;
}

void fusedVectorSample(double* __restrict out, const double* __restrict a,
                       const double* __restrict b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = out[i] + a[i] * b[i];
}
