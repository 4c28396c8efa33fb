// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace dsp
{
/** Solves R g = p for a complex Hermitian positive definite R of side k, in double: R = L L^H
    (Cholesky), then L y = p and L^H g = y. The offline learners' solves; scratch for up to
    `most` unknowns, allocated by resize. */
struct CholeskySolver
{
    /** L by columns (entry (i, m) at m * k + i, so that a column's rows lie side by side), then
        y and g. */
    std::vector<double> lRe, lIm, yRe, yIm;

    void resize (int most)
    {
        const auto m = (size_t) most;
        lRe.resize (m * m);
        lIm.resize (m * m);
        yRe.resize (m);
        yIm.resize (m);
    }

    /** Entry (i, m) of L. */
    double re (int i, int m, int k) const noexcept { return lRe[(size_t) (m * k + i)]; }
    double im (int i, int m, int k) const noexcept { return lIm[(size_t) (m * k + i)]; }

    /** R = L L^H into lRe, lIm, R's entries `r (i, j, imaginary)` for j >= i, `load` added on
        its diagonal; false where R is not positive definite. */
    template <typename Entry>
    inline __attribute__ ((always_inline)) bool factorise (const Entry& r, int k, double load)
    {
        // R = L L^H, L lower triangular, a column at a time; entry (i, j) of R below the
        // diagonal is the conjugate of the stored (j, i). The rows of a column are worked four
        // at a time, each as one at a time would (the same sums in the same order).
        double* const lr = lRe.data();
        double* const li = lIm.data();
        for (int j = 0; j < k; ++j)
        {
            double d = r (j, j, false) + load;
            for (int m = 0; m < j; ++m)
                d -= lr[(size_t) (m * k + j)] * lr[(size_t) (m * k + j)] + li[(size_t) (m * k + j)] * li[(size_t) (m * k + j)];
            if (! (d > 0.0))
                return false;
            const double ljj = std::sqrt (d);
            lr[(size_t) (j * k + j)] = ljj;
            li[(size_t) (j * k + j)] = 0.0;
            // R (i, j) for the rows below, then less L (i, m) conj (L (j, m)) for every m < j.
            double* const colRe = lr + (size_t) (j * k);
            double* const colIm = li + (size_t) (j * k);
            for (int i = j + 1; i < k; ++i)
            {
                colRe[i] = r (j, i, false);
                colIm[i] = -r (j, i, true);
            }
            int i = j + 1;
            for (; i + 4 <= k; i += 4)
            {
                Double4 sr, si, ar, ai;
                load4 (colRe + i, sr);
                load4 (colIm + i, si);
                for (int m = 0; m < j; ++m)
                {
                    load4 (lr + (size_t) (m * k + i), ar);
                    load4 (li + (size_t) (m * k + i), ai);
                    const double br = lr[(size_t) (m * k + j)], bi = li[(size_t) (m * k + j)];
                    sr -= ar * br + ai * bi;
                    si -= ai * br - ar * bi;
                }
                store4 (colRe + i, sr / ljj);
                store4 (colIm + i, si / ljj);
            }
            for (; i < k; ++i)
            {
                double sr = colRe[i], si = colIm[i];
                for (int m = 0; m < j; ++m)
                {
                    const double ar = lr[(size_t) (m * k + i)], ai = li[(size_t) (m * k + i)];
                    const double br = lr[(size_t) (m * k + j)], bi = li[(size_t) (m * k + j)];
                    sr -= ar * br + ai * bi;
                    si -= ai * br - ar * bi;
                }
                colRe[i] = sr / ljj;
                colIm[i] = si / ljj;
            }
        }
        return true;
    }

    /** L y = p, then L^H g = y: g into yRe, yIm, from `p (i, imaginary)`; false where it is not
        finite. */
    template <typename Entry>
    inline __attribute__ ((always_inline)) bool substitute (const Entry& p, int k)
    {
        const double* const lr = lRe.data();
        const double* const li = lIm.data();
        double* const gr = yRe.data();
        double* const gi = yIm.data();
        // L y = p: each y_m, once known, taken from the rows below it (each row's sum in the
        // order one row at a time would take it).
        for (int i = 0; i < k; ++i)
        {
            gr[i] = p (i, false);
            gi[i] = p (i, true);
        }
        for (int m = 0; m < k; ++m)
        {
            gr[m] = gr[m] / lr[(size_t) (m * k + m)];
            gi[m] = gi[m] / lr[(size_t) (m * k + m)];
            const double ym = gr[m], zm = gi[m];
            int i = m + 1;
            for (; i + 4 <= k; i += 4)
            {
                Double4 ar, ai, sr, si;
                load4 (lr + (size_t) (m * k + i), ar);
                load4 (li + (size_t) (m * k + i), ai);
                load4 (gr + i, sr);
                load4 (gi + i, si);
                store4 (gr + i, sr - (ar * ym - ai * zm));
                store4 (gi + i, si - (ar * zm + ai * ym));
            }
            for (; i < k; ++i)
            {
                const double ar = lr[(size_t) (m * k + i)], ai = li[(size_t) (m * k + i)];
                gr[i] -= ar * ym - ai * zm;
                gi[i] -= ar * zm + ai * ym;
            }
        }
        // L^H g = y
        for (int i = k - 1; i >= 0; --i)
        {
            double sr = gr[i], si = gi[i];
            for (int m = i + 1; m < k; ++m)
            {
                // conj (L (m, i)) g_m
                const double ar = lr[(size_t) (i * k + m)], ai = -li[(size_t) (i * k + m)];
                sr -= ar * gr[m] - ai * gi[m];
                si -= ar * gi[m] + ai * gr[m];
            }
            gr[i] = sr / lr[(size_t) (i * k + i)];
            gi[i] = si / lr[(size_t) (i * k + i)];
        }
        bool finite = true;
        for (int i = 0; i < k; ++i)
            finite = finite && std::isfinite (gr[i]) && std::isfinite (gi[i]);
        return finite;
    }

private:
    using Double4 = double __attribute__ ((vector_size (32)));
    // (Vectors pass by reference: this header is built without AVX too.)
    static inline __attribute__ ((always_inline)) void load4 (const double* p, Double4& v) noexcept { std::memcpy (&v, p, sizeof (v)); }
    static inline __attribute__ ((always_inline)) void store4 (double* p, const Double4& v) noexcept { std::memcpy (p, &v, sizeof (v)); }
};
} // namespace dsp
