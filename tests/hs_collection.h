// More of the Hock-Schittkowski collection, with the published start points
// and optima. Each problem is written once, as a template over its scalar
// type; the first and second derivatives come from hyper-dual numbers (exact
// to rounding), so a model cannot disagree with its own derivatives.
// Included by hs_problems.h; hs::collection() holds them.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace hs {

constexpr double kPi = 3.14159265358979323846;

// a + b e1 + c e2 + d e1 e2 with e1^2 = e2^2 = 0: b and c carry directional
// first derivatives, d the mixed second derivative.
struct HyperDual {
    double a = 0, b = 0, c = 0, d = 0;
    HyperDual() = default;
    HyperDual(double v) : a(v) {}  // NOLINT: constants mix with variables
    HyperDual(double a_, double b_, double c_, double d_) : a(a_), b(b_), c(c_), d(d_) {}
};

inline HyperDual operator+(HyperDual x, HyperDual y) { return {x.a + y.a, x.b + y.b, x.c + y.c, x.d + y.d}; }
inline HyperDual operator-(HyperDual x, HyperDual y) { return {x.a - y.a, x.b - y.b, x.c - y.c, x.d - y.d}; }
inline HyperDual operator-(HyperDual x) { return {-x.a, -x.b, -x.c, -x.d}; }
inline HyperDual operator*(HyperDual x, HyperDual y) {
    return {x.a * y.a, x.a * y.b + x.b * y.a, x.a * y.c + x.c * y.a, x.a * y.d + x.b * y.c + x.c * y.b + x.d * y.a};
}
// g(x) from g(a), g'(a) and g''(a).
inline HyperDual chain(HyperDual x, double g, double g1, double g2) {
    return {g, g1 * x.b, g1 * x.c, g1 * x.d + g2 * x.b * x.c};
}
inline HyperDual operator/(HyperDual x, HyperDual y) {
    const double v = 1.0 / y.a;
    return x * chain(y, v, -v * v, 2 * v * v * v);
}
inline HyperDual sin(HyperDual x) { return chain(x, std::sin(x.a), std::cos(x.a), -std::sin(x.a)); }
inline HyperDual cos(HyperDual x) { return chain(x, std::cos(x.a), -std::sin(x.a), -std::cos(x.a)); }
inline HyperDual exp(HyperDual x) {
    const double e = std::exp(x.a);
    return chain(x, e, e, e);
}
inline HyperDual log(HyperDual x) { return chain(x, std::log(x.a), 1 / x.a, -1 / (x.a * x.a)); }
inline HyperDual sqrt(HyperDual x) {
    const double r = std::sqrt(x.a);
    return chain(x, r, 0.5 / r, -0.25 / (r * x.a));
}
// x^p for a real power p, x > 0.
inline HyperDual pow(HyperDual x, double p) {
    return chain(x, std::pow(x.a, p), p * std::pow(x.a, p - 1), p * (p - 1) * std::pow(x.a, p - 2));
}

// Integer powers by products, defined at 0 and for negative x.
template <class T>
T ipow(T x, int k) {
    T r = 1.0;
    for (int i = 0; i < k; ++i) r = r * x;
    return r;
}
template <class T>
T sq(T x) {
    return x * x;
}

// The three routines of Problem from P::eval<T>(x, f, c).
template <class P>
void valuesOf(const double* x, double* f, double* c) {
    P::eval(x, f, c);
}

template <class P>
void firstDerivativesOf(const double* x, double* g, double* J) {
    std::array<HyperDual, P::n> v;
    for (int j = 0; j < P::n; ++j) v[j] = HyperDual(x[j]);
    std::array<HyperDual, P::m + 1> c;  // one spare: m may be 0
    for (int k = 0; k < P::n; ++k) {
        v[k].b = 1;
        HyperDual f;
        P::eval(v.data(), &f, c.data());
        g[k] = f.b;
        for (int i = 0; i < P::m; ++i) J[i * P::n + k] = c[i].b;
        v[k].b = 0;
    }
}

// Upper triangle, row by row, of sigma grad^2 f + sum_i lambda_i grad^2 c_i.
template <class P>
void hessianOf(const double* x, const double* lambda, double sigma, double* h) {
    std::array<HyperDual, P::n> v;
    for (int j = 0; j < P::n; ++j) v[j] = HyperDual(x[j]);
    std::array<HyperDual, P::m + 1> c;
    int at = 0;
    for (int i = 0; i < P::n; ++i)
        for (int j = i; j < P::n; ++j) {
            v[i].b = 1;
            v[j].c = 1;
            HyperDual f;
            P::eval(v.data(), &f, c.data());
            double s = sigma * f.d;
            for (int k = 0; k < P::m; ++k) s += lambda[k] * c[k].d;
            h[at++] = s;
            v[i].b = v[j].c = 0;
        }
}

template <class P>
Problem classic(const char* name, std::vector<double> xLo, std::vector<double> xUp, std::vector<double> cLo,
                std::vector<double> cUp, std::vector<double> x0, double fStar, std::vector<double> others = {}) {
    return Problem{name,         P::n,  P::m,         std::move(xLo),         std::move(xUp), std::move(cLo),
                   std::move(cUp), std::move(x0), fStar, &valuesOf<P>, &firstDerivativesOf<P>, &hessianOf<P>,
                   std::move(others)};
}

// ---- the problems (x 0-based; constraints c(x) in [cLo, cUp]) ----

// Rosenbrock's function, the objective of several of them.
template <class T>
T rosenbrock(const T* x) {
    return 100.0 * sq(x[1] - x[0] * x[0]) + sq(1.0 - x[0]);
}

struct P1 {
    static constexpr int n = 2, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        *f = rosenbrock(x);
    }
};
struct P3 {
    static constexpr int n = 2, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        *f = x[1] + 1e-5 * sq(x[1] - x[0]);
    }
};
struct P4 {
    static constexpr int n = 2, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        *f = ipow(x[0] + 1.0, 3) / 3.0 + x[1];
    }
};
struct P5 {
    static constexpr int n = 2, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        using std::sin;
        *f = sin(x[0] + x[1]) + sq(x[0] - x[1]) - 1.5 * x[0] + 2.5 * x[1] + 1.0;
    }
};
struct P7 {
    static constexpr int n = 2, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::log;
        *f = log(1.0 + x[0] * x[0]) - x[1];
        c[0] = sq(1.0 + x[0] * x[0]) + x[1] * x[1] - 4.0;
    }
};
struct P9 {
    static constexpr int n = 2, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::cos;
        using std::sin;
        *f = sin(kPi * x[0] / 12.0) * cos(kPi * x[1] / 16.0);
        c[0] = 4.0 * x[0] - 3.0 * x[1];
    }
};
struct P10 {
    static constexpr int n = 2, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = x[0] - x[1];
        c[0] = -3.0 * x[0] * x[0] + 2.0 * x[0] * x[1] - x[1] * x[1] + 1.0;
    }
};
struct P11 {
    static constexpr int n = 2, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 5.0) + x[1] * x[1] - 25.0;
        c[0] = -x[0] * x[0] + x[1];
    }
};
struct P12 {
    static constexpr int n = 2, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 0.5 * x[0] * x[0] + x[1] * x[1] - x[0] * x[1] - 7.0 * x[0] - 7.0 * x[1];
        c[0] = 25.0 - 4.0 * x[0] * x[0] - x[1] * x[1];
    }
};
struct P16 {
    static constexpr int n = 2, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = rosenbrock(x);
        c[0] = x[0] + x[1] * x[1];
        c[1] = x[0] * x[0] + x[1];
    }
};
struct P17 {
    static constexpr int n = 2, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = rosenbrock(x);
        c[0] = x[1] * x[1] - x[0];
        c[1] = x[0] * x[0] - x[1];
    }
};
struct P18 {
    static constexpr int n = 2, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 0.01 * x[0] * x[0] + x[1] * x[1];
        c[0] = x[0] * x[1] - 25.0;
        c[1] = x[0] * x[0] + x[1] * x[1] - 25.0;
    }
};
struct P19 {
    static constexpr int n = 2, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = ipow(x[0] - 10.0, 3) + ipow(x[1] - 20.0, 3);
        c[0] = sq(x[0] - 5.0) + sq(x[1] - 5.0) - 100.0;
        c[1] = -sq(x[1] - 5.0) - sq(x[0] - 6.0) + 82.81;
    }
};
struct P20 {
    static constexpr int n = 2, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = rosenbrock(x);
        c[0] = x[0] + x[1] * x[1];
        c[1] = x[0] * x[0] + x[1];
        c[2] = x[0] * x[0] + x[1] * x[1] - 1.0;
    }
};
struct P22 {
    static constexpr int n = 2, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 2.0) + sq(x[1] - 1.0);
        c[0] = -x[0] - x[1] + 2.0;
        c[1] = -x[0] * x[0] + x[1];
    }
};
struct P23 {
    static constexpr int n = 2, m = 5;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = x[0] * x[0] + x[1] * x[1];
        c[0] = x[0] + x[1] - 1.0;
        c[1] = x[0] * x[0] + x[1] * x[1] - 1.0;
        c[2] = 9.0 * x[0] * x[0] + x[1] * x[1] - 9.0;
        c[3] = x[0] * x[0] - x[1];
        c[4] = x[1] * x[1] - x[0];
    }
};
struct P24 {
    static constexpr int n = 2, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        const double r3 = std::sqrt(3.0);
        *f = (sq(x[0] - 3.0) - 9.0) * ipow(x[1], 3) / (27.0 * r3);
        c[0] = x[0] / r3 - x[1];
        c[1] = x[0] + r3 * x[1];
        c[2] = -x[0] - r3 * x[1] + 6.0;
    }
};
struct P26 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + ipow(x[1] - x[2], 4);
        c[0] = (1.0 + x[1] * x[1]) * x[0] + ipow(x[2], 4) - 3.0;
    }
};
struct P27 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 0.01 * sq(x[0] - 1.0) + sq(x[1] - x[0] * x[0]);
        c[0] = x[0] + x[2] * x[2] + 1.0;
    }
};
struct P28 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] + x[1]) + sq(x[1] + x[2]);
        c[0] = x[0] + 2.0 * x[1] + 3.0 * x[2] - 1.0;
    }
};
struct P29 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = -x[0] * x[1] * x[2];
        c[0] = -x[0] * x[0] - 2.0 * x[1] * x[1] - 4.0 * x[2] * x[2] + 48.0;
    }
};
struct P30 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        c[0] = x[0] * x[0] + x[1] * x[1] - 1.0;
    }
};
struct P31 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 9.0 * x[0] * x[0] + x[1] * x[1] + 9.0 * x[2] * x[2];
        c[0] = x[0] * x[1] - 1.0;
    }
};
struct P32 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] + 3.0 * x[1] + x[2]) + 4.0 * sq(x[0] - x[1]);
        c[0] = 6.0 * x[1] + 4.0 * x[2] - ipow(x[0], 3) - 3.0;
        c[1] = 1.0 - x[0] - x[1] - x[2];
    }
};
struct P33 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = (x[0] - 1.0) * (x[0] - 2.0) * (x[0] - 3.0) + x[2];
        c[0] = x[2] * x[2] - x[1] * x[1] - x[0] * x[0];
        c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - 4.0;
    }
};
struct P34 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::exp;
        *f = -x[0];
        c[0] = x[1] - exp(x[0]);
        c[1] = x[2] - exp(x[1]);
    }
};
struct P36 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = -x[0] * x[1] * x[2];
        c[0] = 72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2];
    }
};
struct P37 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = -x[0] * x[1] * x[2];
        c[0] = 72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2];
        c[1] = x[0] + 2.0 * x[1] + 2.0 * x[2];
    }
};
struct P38 {
    static constexpr int n = 4, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        *f = 100.0 * sq(x[1] - x[0] * x[0]) + sq(1.0 - x[0]) + 90.0 * sq(x[3] - x[2] * x[2]) + sq(1.0 - x[2]) +
             10.1 * (sq(x[1] - 1.0) + sq(x[3] - 1.0)) + 19.8 * (x[1] - 1.0) * (x[3] - 1.0);
    }
};
struct P39 {
    static constexpr int n = 4, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = -x[0];
        c[0] = x[1] - ipow(x[0], 3) - x[2] * x[2];
        c[1] = x[0] * x[0] - x[1] - x[3] * x[3];
    }
};
struct P40 {
    static constexpr int n = 4, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = -x[0] * x[1] * x[2] * x[3];
        c[0] = ipow(x[0], 3) + x[1] * x[1] - 1.0;
        c[1] = x[0] * x[0] * x[3] - x[2];
        c[2] = x[3] * x[3] - x[1];
    }
};
struct P41 {
    static constexpr int n = 4, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 2.0 - x[0] * x[1] * x[2];
        c[0] = x[0] + 2.0 * x[1] + 2.0 * x[2] - x[3];
    }
};
struct P42 {
    static constexpr int n = 4, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 1.0) + sq(x[1] - 2.0) + sq(x[2] - 3.0) + sq(x[3] - 4.0);
        c[0] = x[0] - 2.0;
        c[1] = x[2] * x[2] + x[3] * x[3] - 2.0;
    }
};
struct P45 {
    static constexpr int n = 5, m = 0;
    template <class T>
    static void eval(const T* x, T* f, T*) {
        *f = 2.0 - x[0] * x[1] * x[2] * x[3] * x[4] / 120.0;
    }
};
struct P46 {
    static constexpr int n = 5, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::sin;
        *f = sq(x[0] - x[1]) + sq(x[2] - 1.0) + ipow(x[3] - 1.0, 4) + ipow(x[4] - 1.0, 6);
        c[0] = x[0] * x[0] * x[3] + sin(x[3] - x[4]) - 1.0;
        c[1] = x[1] + ipow(x[2], 4) * x[3] * x[3] - 2.0;
    }
};
struct P47 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + ipow(x[1] - x[2], 3) + ipow(x[2] - x[3], 4) + ipow(x[3] - x[4], 4);
        c[0] = x[0] + x[1] * x[1] + ipow(x[2], 3) - 3.0;
        c[1] = x[1] - x[2] * x[2] + x[3] - 1.0;
        c[2] = x[0] * x[4] - 1.0;
    }
};
struct P48 {
    static constexpr int n = 5, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 1.0) + sq(x[1] - x[2]) + sq(x[3] - x[4]);
        c[0] = x[0] + x[1] + x[2] + x[3] + x[4] - 5.0;
        c[1] = x[2] - 2.0 * (x[3] + x[4]) + 3.0;
    }
};
struct P49 {
    static constexpr int n = 5, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + sq(x[2] - 1.0) + ipow(x[3] - 1.0, 4) + ipow(x[4] - 1.0, 6);
        c[0] = x[0] + x[1] + x[2] + 4.0 * x[3] - 7.0;
        c[1] = x[2] + 5.0 * x[4] - 6.0;
    }
};
struct P50 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + sq(x[1] - x[2]) + ipow(x[2] - x[3], 4) + sq(x[3] - x[4]);
        c[0] = x[0] + 2.0 * x[1] + 3.0 * x[2] - 6.0;
        c[1] = x[1] + 2.0 * x[2] + 3.0 * x[3] - 6.0;
        c[2] = x[2] + 2.0 * x[3] + 3.0 * x[4] - 6.0;
    }
};
struct P51 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + sq(x[1] + x[2] - 2.0) + sq(x[3] - 1.0) + sq(x[4] - 1.0);
        c[0] = x[0] + 3.0 * x[1] - 4.0;
        c[1] = x[2] + x[3] - 2.0 * x[4];
        c[2] = x[1] - x[4];
    }
};
struct P52 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(4.0 * x[0] - x[1]) + sq(x[1] + x[2] - 2.0) + sq(x[3] - 1.0) + sq(x[4] - 1.0);
        c[0] = x[0] + 3.0 * x[1];
        c[1] = x[2] + x[3] - 2.0 * x[4];
        c[2] = x[1] - x[4];
    }
};
// HS53: the objective of HS51 under the constraints of HS52, within bounds.
struct P53 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + sq(x[1] + x[2] - 2.0) + sq(x[3] - 1.0) + sq(x[4] - 1.0);
        c[0] = x[0] + 3.0 * x[1];
        c[1] = x[2] + x[3] - 2.0 * x[4];
        c[2] = x[1] - x[4];
    }
};
struct P56 {
    static constexpr int n = 7, m = 4;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::sin;
        *f = -x[0] * x[1] * x[2];
        c[0] = x[0] - 4.2 * sq(sin(x[3]));
        c[1] = x[1] - 4.2 * sq(sin(x[4]));
        c[2] = x[2] - 4.2 * sq(sin(x[5]));
        c[3] = x[0] + 2.0 * x[1] + 2.0 * x[2] - 7.2 * sq(sin(x[6]));
    }
};
struct P60 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 1.0) + sq(x[0] - x[1]) + ipow(x[1] - x[2], 4);
        c[0] = x[0] * (1.0 + x[1] * x[1]) + ipow(x[2], 4) - 4.0 - 3.0 * std::sqrt(2.0);
    }
};
struct P61 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 4.0 * x[0] * x[0] + 2.0 * x[1] * x[1] + 2.0 * x[2] * x[2] - 33.0 * x[0] + 16.0 * x[1] - 24.0 * x[2];
        c[0] = 3.0 * x[0] - 2.0 * x[1] * x[1] - 7.0;
        c[1] = 4.0 * x[0] - x[2] * x[2] - 11.0;
    }
};
struct P62 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::log;
        *f = -32.174 * (255.0 * log((x[0] + x[1] + x[2] + 0.03) / (0.09 * x[0] + x[1] + x[2] + 0.03)) +
                        280.0 * log((x[1] + x[2] + 0.03) / (0.07 * x[1] + x[2] + 0.03)) +
                        290.0 * log((x[2] + 0.03) / (0.13 * x[2] + 0.03)));
        c[0] = x[0] + x[1] + x[2] - 1.0;
    }
};
struct P63 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 1000.0 - x[0] * x[0] - 2.0 * x[1] * x[1] - x[2] * x[2] - x[0] * x[1] - x[0] * x[2];
        c[0] = 8.0 * x[0] + 14.0 * x[1] + 7.0 * x[2] - 56.0;
        c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - 25.0;
    }
};
struct P64 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = 5.0 * x[0] + 50000.0 / x[0] + 20.0 * x[1] + 72000.0 / x[1] + 10.0 * x[2] + 144000.0 / x[2];
        c[0] = 1.0 - 4.0 / x[0] - 32.0 / x[1] - 120.0 / x[2];
    }
};
struct P65 {
    static constexpr int n = 3, m = 1;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - x[1]) + sq(x[0] + x[1] - 10.0) / 9.0 + sq(x[2] - 5.0);
        c[0] = 48.0 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2];
    }
};
struct P66 {
    static constexpr int n = 3, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::exp;
        *f = 0.2 * x[2] - 0.8 * x[0];
        c[0] = x[1] - exp(x[0]);
        c[1] = x[2] - exp(x[1]);
    }
};
struct P73 {
    static constexpr int n = 4, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::sqrt;
        *f = 24.55 * x[0] + 26.75 * x[1] + 39.0 * x[2] + 40.50 * x[3];
        c[0] = 2.3 * x[0] + 5.6 * x[1] + 11.1 * x[2] + 1.3 * x[3] - 5.0;
        c[1] = 12.0 * x[0] + 11.9 * x[1] + 41.8 * x[2] + 52.1 * x[3] - 21.0 -
               1.645 * sqrt(0.28 * x[0] * x[0] + 0.19 * x[1] * x[1] + 20.5 * x[2] * x[2] + 0.62 * x[3] * x[3]);
        c[2] = x[0] + x[1] + x[2] + x[3] - 1.0;
    }
};
struct P77 {
    static constexpr int n = 5, m = 2;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::sin;
        *f = sq(x[0] - 1.0) + sq(x[0] - x[1]) + sq(x[2] - 1.0) + ipow(x[3] - 1.0, 4) + ipow(x[4] - 1.0, 6);
        c[0] = x[0] * x[0] * x[3] + sin(x[3] - x[4]) - 2.0 * std::sqrt(2.0);
        c[1] = x[1] + ipow(x[2], 4) * x[3] * x[3] - 8.0 - std::sqrt(2.0);
    }
};
// The constraints of HS78, HS80 and HS81.
template <class T>
void hs80Constraints(const T* x, T* c) {
    c[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[4] * x[4] - 10.0;
    c[1] = x[1] * x[2] - 5.0 * x[3] * x[4];
    c[2] = ipow(x[0], 3) + ipow(x[1], 3) + 1.0;
}
struct P78 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = x[0] * x[1] * x[2] * x[3] * x[4];
        hs80Constraints(x, c);
    }
};
struct P79 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = sq(x[0] - 1.0) + sq(x[0] - x[1]) + sq(x[1] - x[2]) + ipow(x[2] - x[3], 4) + ipow(x[3] - x[4], 4);
        c[0] = x[0] + x[1] * x[1] + ipow(x[2], 3) - 2.0 - 3.0 * std::sqrt(2.0);
        c[1] = x[1] - x[2] * x[2] + x[3] + 2.0 - 2.0 * std::sqrt(2.0);
        c[2] = x[0] * x[4] - 2.0;
    }
};
struct P80 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::exp;
        *f = exp(x[0] * x[1] * x[2] * x[3] * x[4]);
        hs80Constraints(x, c);
    }
};
struct P81 {
    static constexpr int n = 5, m = 3;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        using std::exp;
        *f = exp(x[0] * x[1] * x[2] * x[3] * x[4]) - 0.5 * sq(ipow(x[0], 3) + ipow(x[1], 3) + 1.0);
        hs80Constraints(x, c);
    }
};
struct P113 {
    static constexpr int n = 10, m = 8;
    template <class T>
    static void eval(const T* x, T* f, T* c) {
        *f = x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 14.0 * x[0] - 16.0 * x[1] + sq(x[2] - 10.0) +
             4.0 * sq(x[3] - 5.0) + sq(x[4] - 3.0) + 2.0 * sq(x[5] - 1.0) + 5.0 * x[6] * x[6] + 7.0 * sq(x[7] - 11.0) +
             2.0 * sq(x[8] - 10.0) + sq(x[9] - 7.0) + 45.0;
        c[0] = 105.0 - 4.0 * x[0] - 5.0 * x[1] + 3.0 * x[6] - 9.0 * x[7];
        c[1] = -10.0 * x[0] + 8.0 * x[1] + 17.0 * x[6] - 2.0 * x[7];
        c[2] = 8.0 * x[0] - 2.0 * x[1] - 5.0 * x[8] + 2.0 * x[9] + 12.0;
        c[3] = -3.0 * sq(x[0] - 2.0) - 4.0 * sq(x[1] - 3.0) - 2.0 * x[2] * x[2] + 7.0 * x[3] + 120.0;
        c[4] = -5.0 * x[0] * x[0] - 8.0 * x[1] - sq(x[2] - 6.0) + 2.0 * x[3] + 40.0;
        c[5] = -0.5 * sq(x[0] - 8.0) - 2.0 * sq(x[1] - 4.0) - 3.0 * x[4] * x[4] + x[5] + 30.0;
        c[6] = -x[0] * x[0] - 2.0 * sq(x[1] - 2.0) + 2.0 * x[0] * x[1] - 14.0 * x[4] + 6.0 * x[5];
        c[7] = 3.0 * x[0] - 6.0 * x[1] - 12.0 * sq(x[8] - 8.0) + 7.0 * x[9];
    }
};

// The collection's entries in parts: one function holding all of them
// exceeds what the compiler tracks for its debugging information.
namespace collection_parts {

constexpr double I = kInf;
inline const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
inline std::vector<double> all(int n, double v) { return std::vector<double>(static_cast<size_t>(n), v); }

inline std::vector<Problem> part0() {
    return {
        classic<P1>("HS1", {-I, -1.5}, {I, I}, {}, {}, {-2, 1}, 0.0),
        // From x0 every method (and Ipopt) reaches the local minimum at x_0 = -1.2210.
        classic<P1>("HS2", {-I, 1.5}, {I, I}, {}, {}, {-2, 1}, 0.0504261879, {4.9412293}),
        classic<P3>("HS3", {-I, 0}, {I, I}, {}, {}, {10, 1}, 0.0),
        classic<P4>("HS4", {1, 0}, {I, I}, {}, {}, {1.125, 0.125}, 8.0 / 3.0),
        classic<P5>("HS5", {-1.5, -3}, {4, 3}, {}, {}, {0, 0}, -0.5 * r3 - kPi / 3.0),
        classic<P7>("HS7", {-I, -I}, {I, I}, {0}, {0}, {2, 2}, -r3),
        classic<P9>("HS9", {-I, -I}, {I, I}, {0}, {0}, {0, 0}, -0.5),
        classic<P10>("HS10", {-I, -I}, {I, I}, {0}, {I}, {-10, 10}, -1.0),
        classic<P11>("HS11", {-I, -I}, {I, I}, {0}, {I}, {4.9, 0.1}, -8.498464223),
        classic<P12>("HS12", {-I, -I}, {I, I}, {0}, {I}, {0, 0}, -30.0),
        // The active-set methods stop at the vertex (-0.5, sqrt 0.5), a local minimum.
        classic<P16>("HS16", {-0.5, -I}, {0.5, 1}, {0, 0}, {I, I}, {-2, 1}, 0.25, {23.1446609}),
        classic<P17>("HS17", {-0.5, -I}, {0.5, 1}, {0, 0}, {I, I}, {-2, 1}, 1.0),
        classic<P18>("HS18", {2, 0}, {50, 50}, {0, 0}, {I, I}, {2, 2}, 5.0),
        classic<P19>("HS19", {13, 0}, {100, 100}, {0, 0}, {I, I}, {20.1, 5.84}, -6961.81381),
        // From x0 every method (and Ipopt) reaches the local minimum (-0.5, sqrt 0.75).
        classic<P20>("HS20", {-0.5, -I}, {0.5, I}, {0, 0, 0}, {I, I, I}, {-2, 1}, 81.5 - 25.0 * r3, {40.1987298}),
    };
}

inline std::vector<Problem> part1() {
    return {
        classic<P22>("HS22", {-I, -I}, {I, I}, {0, 0}, {I, I}, {2, 2}, 1.0),
        classic<P23>("HS23", all(2, -50), all(2, 50), all(5, 0), all(5, I), {3, 1}, 2.0),
        classic<P24>("HS24", {0, 0}, {I, I}, {0, 0, 0}, {I, I, I}, {1, 0.5}, -1.0),
        classic<P26>("HS26", all(3, -I), all(3, I), {0}, {0}, {-2.6, 2, 2}, 0.0),
        classic<P27>("HS27", all(3, -I), all(3, I), {0}, {0}, {2, 2, 2}, 0.04),
        classic<P28>("HS28", all(3, -I), all(3, I), {0}, {0}, {-4, 1, 1}, 0.0),
        classic<P29>("HS29", all(3, -I), all(3, I), {0}, {I}, {1, 1, 1}, -16.0 * r2),
        classic<P30>("HS30", {1, -10, -10}, {10, 10, 10}, {0}, {I}, {1, 1, 1}, 1.0),
        classic<P31>("HS31", {-10, 1, -10}, {10, 10, 1}, {0}, {I}, {1, 1, 1}, 6.0),
        classic<P32>("HS32", all(3, 0), all(3, I), {0, 0}, {I, 0}, {0.1, 0.7, 0.2}, 1.0),
        // (0, 0, 2): a first-order point with descent of second order along x_1.
        classic<P33>("HS33", all(3, 0), {I, I, 5}, {0, 0}, {I, I}, {0, 0, 3}, r2 - 6.0, {-4.0}),
        classic<P34>("HS34", all(3, 0), {100, 100, 10}, {0, 0}, {I, I}, {0, 1.05, 2.9}, -std::log(std::log(10.0))),
        classic<P36>("HS36", all(3, 0), {20, 11, 42}, {0}, {I}, {10, 10, 10}, -3300.0),
        // The origin: the gradient of -x_0 x_1 x_2 vanishes there (a saddle).
        classic<P37>("HS37", all(3, 0), all(3, 42), {0, 0}, {I, I}, {10, 10, 10}, -3456.0, {0.0}),
        // Wood's function has a saddle point at 7.8763428.
        classic<P38>("HS38", all(4, -10), all(4, 10), {}, {}, {-3, -1, -3, -1}, 0.0, {7.8763428}),
    };
}

inline std::vector<Problem> part2() {
    return {
        classic<P39>("HS39", all(4, -I), all(4, I), {0, 0}, {0, 0}, {2, 2, 2, 2}, -1.0),
        classic<P40>("HS40", all(4, -I), all(4, I), {0, 0, 0}, {0, 0, 0}, all(4, 0.8), -0.25),
        // The origin: a saddle of 2 - x_0 x_1 x_2 on the constraint.
        classic<P41>("HS41", all(4, 0), {1, 1, 1, 2}, {0}, {0}, {2, 2, 2, 2}, 52.0 / 27.0, {2.0}),
        classic<P42>("HS42", all(4, -I), all(4, I), {0, 0}, {0, 0}, {1, 1, 1, 1}, 28.0 - 10.0 * r2),
        classic<P45>("HS45", all(5, 0), {1, 2, 3, 4, 5}, {}, {}, all(5, 2), 1.0),
        classic<P46>("HS46", all(5, -I), all(5, I), {0, 0}, {0, 0}, {0.5 * r2, 1.75, 0.5, 2, 2}, 0.0),
        classic<P47>("HS47", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, {2, r2, -1, 2 - r2, 0.5}, 0.0),
        classic<P48>("HS48", all(5, -I), all(5, I), {0, 0}, {0, 0}, {3, 5, -3, 2, -2}, 0.0),
        classic<P49>("HS49", all(5, -I), all(5, I), {0, 0}, {0, 0}, {10, 7, 2, -3, 0.8}, 0.0),
        classic<P50>("HS50", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, {35, -31, 11, 5, -5}, 0.0),
        classic<P51>("HS51", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, {2.5, 0.5, 2, -1, 0.5}, 0.0),
        classic<P52>("HS52", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, all(5, 2), 1859.0 / 349.0),
        classic<P53>("HS53", all(5, -10), all(5, 10), {0, 0, 0}, {0, 0, 0}, all(5, 2), 176.0 / 43.0),
        classic<P56>("HS56", all(7, -I), all(7, I), all(4, 0), all(4, 0),
                     {1, 1, 1, std::asin(std::sqrt(1 / 4.2)), std::asin(std::sqrt(1 / 4.2)),
                      std::asin(std::sqrt(1 / 4.2)), std::asin(std::sqrt(5 / 7.2))},
                     -3.456),
        classic<P60>("HS60", all(3, -10), all(3, 10), {0}, {0}, {2, 2, 2}, 0.0325682003),
    };
}

inline std::vector<Problem> part3() {
    return {
        classic<P61>("HS61", all(3, -I), all(3, I), {0, 0}, {0, 0}, {0, 0, 0}, -143.6461422),
        classic<P62>("HS62", all(3, 0), all(3, 1), {0}, {0}, {0.7, 0.2, 0.1}, -26272.51448),
        classic<P63>("HS63", all(3, 0), all(3, I), {0, 0}, {0, 0}, {2, 2, 2}, 961.7151721),
        classic<P64>("HS64", all(3, 1e-5), all(3, I), {0}, {I}, {1, 1, 1}, 6299.842428),
        classic<P65>("HS65", {-4.5, -4.5, -5}, {4.5, 4.5, 5}, {0}, {I}, {-5, 5, 0}, 0.9535288567),
        classic<P66>("HS66", all(3, 0), {100, 100, 10}, {0, 0}, {I, I}, {0, 1.05, 2.9}, 0.5181632741),
        classic<P73>("HS73", all(4, 0), all(4, I), {0, 0, 0}, {I, I, 0}, all(4, 1), 29.894378),
        classic<P77>("HS77", all(5, -I), all(5, I), {0, 0}, {0, 0}, all(5, 2), 0.24150513),
        classic<P78>("HS78", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, {-2, 1.5, 2, -1, -1}, -2.91970041),
        classic<P79>("HS79", all(5, -I), all(5, I), {0, 0, 0}, {0, 0, 0}, all(5, 2), 0.0787768209),
        classic<P80>("HS80", {-2.3, -2.3, -3.2, -3.2, -3.2}, {2.3, 2.3, 3.2, 3.2, 3.2}, {0, 0, 0}, {0, 0, 0},
                     {-2, 2, 2, -1, -1}, 0.0539498478),
        classic<P81>("HS81", {-2.3, -2.3, -3.2, -3.2, -3.2}, {2.3, 2.3, 3.2, 3.2, 3.2}, {0, 0, 0}, {0, 0, 0},
                     {-2, 2, 2, -1, -1}, 0.0539498478),
        classic<P113>("HS113", all(10, -I), all(10, I), all(8, 0), all(8, I), {2, 3, 5, 5, 1, 2, 7, 3, 6, 10},
                      24.3062091),
    };
}

}  // namespace collection_parts

// Every problem of the collection with its published start point and optimum.
inline const std::vector<Problem>& collection() {
    static const std::vector<Problem> table = [] {
        std::vector<Problem> whole;
        for (auto part : {&collection_parts::part0, &collection_parts::part1, &collection_parts::part2,
                          &collection_parts::part3})
            for (Problem& p : part()) whole.push_back(std::move(p));
        return whole;
    }();
    return table;
}

}  // namespace hs
