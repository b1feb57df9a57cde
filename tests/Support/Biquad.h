#pragma once

#include <cmath>

namespace orvane::test {

// One second-order filter section (transposed direct form II) with the usual cookbook
// recipes: the tests' own band meters, independent of the filters under test.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    static Biquad lowPass(double hz, double q, double rate) {
        const Shape s(hz, q, rate);
        return {(1 - s.c) / 2 / s.a0, (1 - s.c) / s.a0, (1 - s.c) / 2 / s.a0, -2 * s.c / s.a0, (1 - s.alpha) / s.a0};
    }
    static Biquad highPass(double hz, double q, double rate) {
        const Shape s(hz, q, rate);
        return {(1 + s.c) / 2 / s.a0, -(1 + s.c) / s.a0, (1 + s.c) / 2 / s.a0, -2 * s.c / s.a0, (1 - s.alpha) / s.a0};
    }
    // Unity gain at the centre.
    static Biquad bandPass(double hz, double q, double rate) {
        const Shape s(hz, q, rate);
        return {s.alpha / s.a0, 0, -s.alpha / s.a0, -2 * s.c / s.a0, (1 - s.alpha) / s.a0};
    }

private:
    struct Shape {
        Shape(double hz, double q, double rate)
            : c(std::cos(2 * M_PI * hz / rate)), alpha(std::sin(2 * M_PI * hz / rate) / (2 * q)), a0(1 + alpha) {}
        double c, alpha, a0;
    };
};

}  // namespace orvane::test
