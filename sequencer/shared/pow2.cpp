// 2^x correctly rounded with nothing but double additions and
// multiplications, so every platform produces the same bits whatever its
// math library does. Both sets compute their frequencies and the Amiga periods with it.
//
// x = m + f with integer m and |f| <= 1/2, both exact. 2^f - 1 comes from
// its Taylor series through f^20, held and evaluated as double-double. (A
// table of 2^(j/64) would shorten the series, but it costs a kilobyte, and
// the player that carries its song counts those.) The series is cut off
// below 2^-98 and its forty double-double operations stay within about
// 2^-98 relative, so the one final rounding to double gives the correctly
// rounded 2^x unless 2^x lies that close to a rounding midpoint. Over every
// argument the sequencer can produce the closest one is about 2^-70
// relative away (the tests check all of them against a quad-precision
// reference).
#include <bit>
#include <cstdint>
#include <limits>

#include "base/rounding.h"
#include "sequencer/shared/pitch.h"

namespace {

struct DoubleDouble {
    double hi, lo;
};

// ln(2)^n / n! for n = 1..20, the Taylor coefficients of 2^f, as the sums
// of two doubles; the first term left out, ln(2)^21 / 21! / 2^21, is below
// 2^-98. From n = 13 on the low parts are taken as 0 and not stored: what
// they would add to the series is below 2^-105.
constexpr double exp2_series_hi[20] = {
    0x1.62e42fefa39efp-1,
    0x1.ebfbdff82c58fp-3,
    0x1.c6b08d704a0c0p-5,
    0x1.3b2ab6fba4e77p-7,
    0x1.5d87fe78a6731p-10,
    0x1.430912f86c787p-13,
    0x1.ffcbfc588b0c7p-17,
    0x1.62c0223a5c824p-20,
    0x1.b5253d395e7c4p-24,
    0x1.e4cf5158b8ecap-28,
    0x1.e8cac7351bb25p-32,
    0x1.c3bd650fc2986p-36,
    0x1.816193166d0f9p-40,
    0x1.314964d5878a9p-44,
    0x1.c36e843b04022p-49,
    0x1.38e89ae79f8b4p-53,
    0x1.98444b41c25a8p-58,
    0x1.f7176bdb43696p-63,
    0x1.25a7ecb835c65p-67,
    0x1.45acc4b505136p-72,
};
constexpr double exp2_series_lo[12] = {
    0x1.abc9e3b39803fp-56,
    -0x1.5e43a53e44da3p-57,
    -0x1.d331627513351p-59,
    0x1.4e65df05a9f75p-62,
    0x1.0717f69a514bfp-66,
    0x1.bd2c2a261ac8dp-67,
    -0x1.e53ab8cde09c6p-71,
    -0x1.3800cfc92c41ep-79,
    -0x1.2dac78d2d8038p-79,
    -0x1.204bc4d5a312dp-85,
    -0x1.f8543350dc6f6p-87,
    -0x1.d4a9781e85d12p-92,
};

// Error-free transformations (Knuth, Dekker). They need every operation
// rounded separately, which -ffp-contract=off guarantees.
DoubleDouble quick_two_sum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DoubleDouble two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DoubleDouble split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

DoubleDouble two_product(double a, double b) {
    const double p = a * b;
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

DoubleDouble dd_mul(DoubleDouble a, double b) {
    DoubleDouble p = two_product(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

// Only used where the terms have the same sign or one is under half the
// other (in the series, |a| < 0.42 |b|), so no cancellation costs precision.
DoubleDouble dd_add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = two_sum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return quick_two_sum(s.hi, s.lo);
}

// 2^e for -1022 <= e <= 1023, built from its bits.
double power_of_two(int64_t e) {
    return std::bit_cast<double>(uint64_t(1023 + e) << 52);
}

}  // namespace

double pow2(double x) {
    if (x != x) return x;
    if (x >= 1024.0) return std::numeric_limits<double>::infinity();
    if (x < -1080.0) return 0.0;
    const int64_t m = round_to_int(x);
    const double f = x - double(m);  // exact, |f| <= 1/2

    // Horner's scheme from the highest coefficient: the first sum, 0 + c20,
    // is exact.
    DoubleDouble series{0.0, 0.0};
    for (int n = 19; n >= 0; --n) {
        const double lo = n < 12 ? exp2_series_lo[n] : 0.0;
        series = dd_mul(dd_add(series, {exp2_series_hi[n], lo}), f);
    }
    // series is now 2^f - 1, |.| < 0.42.
    const DoubleDouble r = dd_add({1.0, 0.0}, series);  // 2^f, hi rounded

    // Scaling a normal result by a power of two is exact. Results below
    // 2^-1022 are rounded twice; the sequencer never asks for them.
    if (m > 1023) return r.hi * power_of_two(1023) * 2.0;
    if (m < -1022) return r.hi * power_of_two(m + 600) * power_of_two(-600);
    return r.hi * power_of_two(m);
}
