// SPDX-License-Identifier: MIT
#include "dsp/CholeskySolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

/** A Hermitian positive definite matrix of side k (full, row by row): A A^H plus a little of the
    identity, A random. */
std::vector<Complex> hermitian (int k, std::mt19937& random)
{
    std::normal_distribution<double> normal;
    std::vector<Complex> a ((size_t) (k * k)), r ((size_t) (k * k));
    for (auto& v : a)
        v = { normal (random), normal (random) };
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
        {
            Complex sum = i == j ? 0.1 : 0.0;
            for (int m = 0; m < k; ++m)
                sum += a[(size_t) (i * k + m)] * std::conj (a[(size_t) (j * k + m)]);
            r[(size_t) (i * k + j)] = sum;
        }
    return r;
}
} // namespace

// The sides the learners use (a channel's taps, up to every channel's stacked), the odd ones
// included: the factor's columns are worked four rows at a time, then one.
TEST (CholeskySolver, FactorsAndSolvesEverySide)
{
    std::mt19937 random (7);
    dsp::CholeskySolver solver;
    solver.resize (60);
    for (const int k : { 1, 2, 3, 4, 5, 7, 8, 9, 30, 31, 56, 60 })
    {
        const auto r = hermitian (k, random);
        std::normal_distribution<double> normal;
        std::vector<Complex> p ((size_t) k);
        for (auto& v : p)
            v = { normal (random), normal (random) };
        const auto entry = [&] (int i, int j, bool imaginary)
        { return imaginary ? r[(size_t) (i * k + j)].imag() : r[(size_t) (i * k + j)].real(); };
        ASSERT_TRUE (solver.factorise (entry, k, 0.0)) << k;

        // L L^H = R
        double worst = 0.0, scale = 0.0;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j)
            {
                Complex sum = 0.0;
                for (int m = 0; m <= std::min (i, j); ++m)
                    sum += Complex (solver.re (i, m, k), solver.im (i, m, k))
                        * std::conj (Complex (solver.re (j, m, k), solver.im (j, m, k)));
                worst = std::max (worst, std::abs (sum - r[(size_t) (i * k + j)]));
                scale = std::max (scale, std::abs (r[(size_t) (i * k + j)]));
            }
        EXPECT_LT (worst, 1e-10 * scale) << k;

        // R g = p
        ASSERT_TRUE (solver.substitute ([&] (int i, bool imaginary) { return imaginary ? p[(size_t) i].imag() : p[(size_t) i].real(); }, k))
            << k;
        double residual = 0.0, size = 0.0;
        for (int i = 0; i < k; ++i)
        {
            Complex sum = 0.0;
            for (int j = 0; j < k; ++j)
                sum += r[(size_t) (i * k + j)] * Complex (solver.yRe[(size_t) j], solver.yIm[(size_t) j]);
            residual = std::max (residual, std::abs (sum - p[(size_t) i]));
            size = std::max (size, std::abs (p[(size_t) i]));
        }
        EXPECT_LT (residual, 1e-8 * size) << k;
    }
}

// A matrix that is not positive definite (a negative pivot, or none at all) is refused, not
// factored into what is not finite.
TEST (CholeskySolver, RefusesWhatIsNotPositiveDefinite)
{
    dsp::CholeskySolver solver;
    solver.resize (8);
    for (const double second : { -1.0, 0.0, std::nan ("") })
    {
        // diag (1, second, 1, ...) with a little coupling
        const auto entry = [&] (int i, int j, bool imaginary)
        {
            if (imaginary)
                return 0.0;
            if (i == j)
                return i == 1 ? second : 1.0;
            return 0.01;
        };
        EXPECT_FALSE (solver.factorise (entry, 6, 0.0)) << second;
    }
}
