// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace dsp
{
/** Solves R g = p for a complex Hermitian positive definite R of side k, in double: R = L L^H
    (Cholesky), then L y = p and L^H g = y. The offline learners' solves; scratch for up to
    `most` unknowns, allocated by resize. */
struct CholeskySolver
{
    std::vector<double> lRe, lIm, yRe, yIm; // L (row i at i * k), then y and g

    void resize (int most)
    {
        const auto m = (size_t) most;
        lRe.resize (m * m);
        lIm.resize (m * m);
        yRe.resize (m);
        yIm.resize (m);
    }

    /** R = L L^H into lRe, lIm, R's entries `r (i, j, imaginary)` for j >= i, `load` added on
        its diagonal; false where R is not positive definite. */
    template <typename Entry>
    bool factorise (const Entry& r, int k, double load)
    {
        // R = L L^H, L lower triangular (row i at i * k); entry (i, j) of R below the
        // diagonal is the conjugate of the stored (j, i).
        for (int j = 0; j < k; ++j)
        {
            double d = r (j, j, false) + load;
            for (int m = 0; m < j; ++m)
                d -= lRe[(size_t) (j * k + m)] * lRe[(size_t) (j * k + m)] + lIm[(size_t) (j * k + m)] * lIm[(size_t) (j * k + m)];
            if (! (d > 0.0))
                return false;
            const double ljj = std::sqrt (d);
            lRe[(size_t) (j * k + j)] = ljj;
            lIm[(size_t) (j * k + j)] = 0.0;
            for (int i = j + 1; i < k; ++i)
            {
                double sr = r (j, i, false), si = -r (j, i, true); // R (i, j)
                for (int m = 0; m < j; ++m)
                {
                    // L (i, m) conj (L (j, m))
                    const double ar = lRe[(size_t) (i * k + m)], ai = lIm[(size_t) (i * k + m)];
                    const double br = lRe[(size_t) (j * k + m)], bi = lIm[(size_t) (j * k + m)];
                    sr -= ar * br + ai * bi;
                    si -= ai * br - ar * bi;
                }
                lRe[(size_t) (i * k + j)] = sr / ljj;
                lIm[(size_t) (i * k + j)] = si / ljj;
            }
        }
        return true;
    }

    /** L y = p, then L^H g = y: g into yRe, yIm, from `p (i, imaginary)`; false where it is not
        finite. */
    template <typename Entry>
    bool substitute (const Entry& p, int k)
    {
        // L y = p, then L^H g = y.
        for (int i = 0; i < k; ++i)
        {
            double sr = p (i, false), si = p (i, true);
            for (int m = 0; m < i; ++m)
            {
                const double ar = lRe[(size_t) (i * k + m)], ai = lIm[(size_t) (i * k + m)];
                sr -= ar * yRe[(size_t) m] - ai * yIm[(size_t) m];
                si -= ar * yIm[(size_t) m] + ai * yRe[(size_t) m];
            }
            yRe[(size_t) i] = sr / lRe[(size_t) (i * k + i)];
            yIm[(size_t) i] = si / lRe[(size_t) (i * k + i)];
        }
        for (int i = k - 1; i >= 0; --i)
        {
            double sr = yRe[(size_t) i], si = yIm[(size_t) i];
            for (int m = i + 1; m < k; ++m)
            {
                // conj (L (m, i)) g_m
                const double ar = lRe[(size_t) (m * k + i)], ai = -lIm[(size_t) (m * k + i)];
                const double gr = yRe[(size_t) m], gi = yIm[(size_t) m];
                sr -= ar * gr - ai * gi;
                si -= ar * gi + ai * gr;
            }
            yRe[(size_t) i] = sr / lRe[(size_t) (i * k + i)];
            yIm[(size_t) i] = si / lRe[(size_t) (i * k + i)];
        }
        bool finite = true;
        for (int i = 0; i < k; ++i)
            finite = finite && std::isfinite (yRe[(size_t) i]) && std::isfinite (yIm[(size_t) i]);
        return finite;
    }
};
} // namespace dsp
