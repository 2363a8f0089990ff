// Scalable sparse nonlinear problems with exact derivatives, shared by the
// barrier tests (small sizes) and bench_sparse_nlp (n = 1e4 and 1e5): three
// model problems (optimal control with cubic dynamics, semilinear elliptic
// control, the minimal-surface obstacle), a 3-D Bratu control problem, and
// three problems of the public large-scale sets written from their published
// definitions: the Goddard rocket and the cam shape of COPS, and problem 5.10
// of Luksan and Vlcek's equality-constrained set. Each is registered through
// the public C API as a host does (one routine for values, first derivatives
// and the Hessian of the Lagrangian, upper triangle).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvex.h"

namespace sparse_nlp {

constexpr double kInf = TX_INFBOUND;
constexpr double kPi = 3.14159265358979323846;

// A problem as every solver sees it: the Jacobian as (constraint, variable)
// pairs and the Hessian of the Lagrangian as pairs with row <= column. The
// objective is minimised.
struct Nlp {
    std::string name;
    int n = 0, m = 0;
    std::vector<double> xLo, xUp, cLo, cUp, x0;
    std::vector<int> jacCon, jacVar, hessRow, hessCol;
    virtual double objective(const double* x) const = 0;
    virtual void constraints(const double*, double*) const {}
    virtual void gradient(const double* x, double* g) const = 0;
    virtual void jacobian(const double*, double*) const {}
    // sigma times the objective's Hessian plus the lambda-weighted constraints' ones.
    virtual void hessian(const double* x, double sigma, const double* lambda, double* h) const = 0;
    virtual ~Nlp() = default;

    // Largest violation of a bound or a constraint at x.
    double maxViolation(const double* x) const {
        double v = 0.0;
        for (int j = 0; j < n; ++j) v = std::max({v, xLo[j] - x[j], x[j] - xUp[j]});
        std::vector<double> c(static_cast<size_t>(m));
        if (m > 0) constraints(x, c.data());
        for (int i = 0; i < m; ++i) v = std::max({v, cLo[i] - c[i], c[i] - cUp[i]});
        return v;
    }
};

struct OptimalControl : Nlp {
    int N;
    double h, alpha = 0.1;
    explicit OptimalControl(int size) : N(size / 2) {
        name = "control/" + std::to_string(2 * N + 1);
        h = 10.0 / N;
        n = 2 * N + 1;  // y_0 .. y_N, then u_0 .. u_{N-1}
        m = N;
        xLo.assign(n, -kInf), xUp.assign(n, kInf), x0.assign(n, 0.0);
        xLo[0] = xUp[0] = 0.0;
        for (int i = 0; i < N; ++i) xLo[N + 1 + i] = -0.8, xUp[N + 1 + i] = 0.8;
        cLo.assign(m, 0.0), cUp.assign(m, 0.0);
        for (int i = 0; i < N; ++i) {
            jacCon.insert(jacCon.end(), {i, i, i});
            jacVar.insert(jacVar.end(), {i, i + 1, N + 1 + i});
        }
        for (int j = 0; j < n; ++j) hessRow.push_back(j), hessCol.push_back(j);
    }
    double objective(const double* x) const override {
        double f = 0.0;
        for (int i = 1; i <= N; ++i) f += (x[i] - 1) * (x[i] - 1);
        for (int i = 0; i < N; ++i) f += alpha * x[N + 1 + i] * x[N + 1 + i];
        return 0.5 * h * f;
    }
    void constraints(const double* x, double* c) const override {
        for (int i = 0; i < N; ++i) c[i] = x[i + 1] - x[i] - h * (x[N + 1 + i] - x[i] * x[i] * x[i]);
    }
    void gradient(const double* x, double* g) const override {
        g[0] = 0.0;
        for (int i = 1; i <= N; ++i) g[i] = h * (x[i] - 1);
        for (int i = 0; i < N; ++i) g[N + 1 + i] = h * alpha * x[N + 1 + i];
    }
    void jacobian(const double* x, double* v) const override {
        for (int i = 0; i < N; ++i) {
            v[3 * i] = -1.0 + 3 * h * x[i] * x[i];
            v[3 * i + 1] = 1.0;
            v[3 * i + 2] = -h;
        }
    }
    void hessian(const double* x, double s, const double* l, double* hv) const override {
        for (int i = 0; i <= N; ++i) hv[i] = (i > 0 ? s * h : 0.0) + (i < N ? 6 * h * x[i] * l[i] : 0.0);
        for (int i = 0; i < N; ++i) hv[N + 1 + i] = s * h * alpha;
    }
};

// Semilinear elliptic control on the unit square (k x k interior nodes):
// min h^2/2 (|y - y_d|^2 + alpha |u|^2)  s.t.  -lap y + y^3 = u (scaled by h^2),
// y = 0 on the boundary, -4 <= u <= 4.
struct EllipticControl : Nlp {
    int k;
    double h, alpha = 1e-3;
    std::vector<double> target;
    explicit EllipticControl(int size) : k(static_cast<int>(std::lround(std::sqrt(size / 2.0)))) {
        name = "pde/" + std::to_string(2 * k * k);
        h = 1.0 / (k + 1);
        const int nn = k * k;
        n = 2 * nn;
        m = nn;
        xLo.assign(n, -kInf), xUp.assign(n, kInf), x0.assign(n, 0.0);
        for (int i = 0; i < nn; ++i) xLo[nn + i] = -4.0, xUp[nn + i] = 4.0;
        cLo.assign(m, 0.0), cUp.assign(m, 0.0);
        target.resize(nn);
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                const double px = (c + 1) * h, py = (r + 1) * h;
                target[r * k + c] = 3.0 * std::sin(2 * kPi * px) * std::sin(kPi * py);
            }
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                const int v = r * k + c;
                jacCon.push_back(v), jacVar.push_back(v);
                if (c > 0) jacCon.push_back(v), jacVar.push_back(v - 1);
                if (c + 1 < k) jacCon.push_back(v), jacVar.push_back(v + 1);
                if (r > 0) jacCon.push_back(v), jacVar.push_back(v - k);
                if (r + 1 < k) jacCon.push_back(v), jacVar.push_back(v + k);
                jacCon.push_back(v), jacVar.push_back(nn + v);
            }
        for (int j = 0; j < n; ++j) hessRow.push_back(j), hessCol.push_back(j);
    }
    double objective(const double* x) const override {
        const int nn = k * k;
        double f = 0.0;
        for (int i = 0; i < nn; ++i) f += (x[i] - target[i]) * (x[i] - target[i]) + alpha * x[nn + i] * x[nn + i];
        return 0.5 * h * h * f;
    }
    void constraints(const double* x, double* cv) const override {
        const int nn = k * k;
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                const int v = r * k + c;
                double s = 4 * x[v];
                if (c > 0) s -= x[v - 1];
                if (c + 1 < k) s -= x[v + 1];
                if (r > 0) s -= x[v - k];
                if (r + 1 < k) s -= x[v + k];
                cv[v] = s + h * h * (x[v] * x[v] * x[v] - x[nn + v]);
            }
    }
    void gradient(const double* x, double* g) const override {
        const int nn = k * k;
        for (int i = 0; i < nn; ++i) g[i] = h * h * (x[i] - target[i]), g[nn + i] = h * h * alpha * x[nn + i];
    }
    void jacobian(const double* x, double* jv) const override {
        size_t q = 0;
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                const int v = r * k + c;
                jv[q++] = 4.0 + 3 * h * h * x[v] * x[v];
                if (c > 0) jv[q++] = -1.0;
                if (c + 1 < k) jv[q++] = -1.0;
                if (r > 0) jv[q++] = -1.0;
                if (r + 1 < k) jv[q++] = -1.0;
                jv[q++] = -h * h;
            }
    }
    void hessian(const double* x, double s, const double* l, double* hv) const override {
        const int nn = k * k;
        for (int i = 0; i < nn; ++i) {
            hv[i] = s * h * h + 6 * h * h * x[i] * l[i];
            hv[nn + i] = s * h * h * alpha;
        }
    }
};

// Minimal surface over an obstacle on the unit square (k x k interior nodes,
// zero boundary): min h^2 sum over cells sqrt(1 + a^2 + b^2) with a, b the
// forward differences of the cell, subject to u >= psi, a raised cap.
struct Obstacle : Nlp {
    int k;
    double h;
    std::vector<int> cellHess;  // per cell, the 6 Hessian slots of its nodes (-1: boundary)
    explicit Obstacle(int size) : k(static_cast<int>(std::lround(std::sqrt(static_cast<double>(size))))) {
        name = "obstacle/" + std::to_string(k * k);
        h = 1.0 / (k + 1);
        n = k * k;
        xLo.assign(n, -kInf), xUp.assign(n, kInf), x0.assign(n, 0.0);
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                const double px = (c + 1) * h - 0.5, py = (r + 1) * h - 0.5;
                const double psi = 0.4 - 3.0 * (px * px + py * py);
                xLo[r * k + c] = psi > 0 ? psi : -kInf;
                x0[r * k + c] = std::max(psi, 0.0) + 0.05;
            }
        // Cells (r, c) for r, c in -1 .. k-1: nodes (r, c), (r, c+1), (r+1, c).
        std::map<std::pair<int, int>, int> slot;
        auto entry = [&](int p, int q) {
            if (p < 0 || q < 0) return -1;
            const auto key = std::make_pair(std::min(p, q), std::max(p, q));
            const auto it = slot.find(key);
            if (it != slot.end()) return it->second;
            const int s = static_cast<int>(hessRow.size());
            slot[key] = s;
            hessRow.push_back(key.first), hessCol.push_back(key.second);
            return s;
        };
        for (int r = -1; r < k; ++r)
            for (int c = -1; c < k; ++c) {
                const int nd[3] = {node(r, c), node(r, c + 1), node(r + 1, c)};
                for (int a = 0; a < 3; ++a)
                    for (int b = a; b < 3; ++b) cellHess.push_back(entry(nd[a], nd[b]));
            }
    }
    int node(int r, int c) const { return r < 0 || c < 0 || r >= k || c >= k ? -1 : r * k + c; }
    double at(const double* x, int r, int c) const {
        const int v = node(r, c);
        return v < 0 ? 0.0 : x[v];
    }
    template <class Visit>
    void cells(const double* x, Visit visit) const {
        int cell = 0;
        for (int r = -1; r < k; ++r)
            for (int c = -1; c < k; ++c, ++cell) {
                const double u0 = at(x, r, c), a = (at(x, r, c + 1) - u0) / h, b = (at(x, r + 1, c) - u0) / h;
                visit(cell, r, c, a, b, std::sqrt(1 + a * a + b * b));
            }
    }
    double objective(const double* x) const override {
        double f = 0.0;
        cells(x, [&](int, int, int, double, double, double s) { f += s; });
        return h * h * f;
    }
    void gradient(const double* x, double* g) const override {
        std::fill(g, g + n, 0.0);
        cells(x, [&](int, int r, int c, double a, double b, double s) {
            // d/du of sqrt(1 + a^2 + b^2) with a = (u1 - u0)/h, b = (u2 - u0)/h.
            const double ga = h * a / s, gb = h * b / s;
            const int n0 = node(r, c), n1 = node(r, c + 1), n2 = node(r + 1, c);
            if (n0 >= 0) g[n0] -= ga + gb;
            if (n1 >= 0) g[n1] += ga;
            if (n2 >= 0) g[n2] += gb;
        });
    }
    void hessian(const double* x, double sigma, const double*, double* hv) const override {
        std::fill(hv, hv + hessRow.size(), 0.0);
        cells(x, [&](int cell, int, int, double a, double b, double s) {
            // Hessian in (a, b), times h^2 / h^2 for the chain rule.
            const double s3 = s * s * s;
            const double haa = (1 + b * b) / s3, hab = -a * b / s3, hbb = (1 + a * a) / s3;
            // Node gradients of a and b: a = (-1, 1, 0), b = (-1, 0, 1).
            const double da[3] = {-1, 1, 0}, db[3] = {-1, 0, 1};
            int q = 6 * cell;
            for (int i = 0; i < 3; ++i)
                for (int j = i; j < 3; ++j, ++q) {
                    const int slotIndex = cellHess[static_cast<size_t>(q)];
                    if (slotIndex < 0) continue;
                    double v = haa * da[i] * da[j] + hab * (da[i] * db[j] + db[i] * da[j]) + hbb * db[i] * db[j];
                    // (i, i) appears once; an off-diagonal pair of one cell too.
                    hv[slotIndex] += sigma * v;
                }
        });
    }
};

// The Goddard rocket (COPS): maximise the final height h(tf) of a rocket with
// drag D = Dc v^2 exp(-hc (h - 1)) and gravity 1/h^2, thrust 0 <= T <= Tmax,
// mass falling at T/c from 1 to 0.6, on nh trapezoidal steps of length s (a
// variable: tf / nh). Minimised here as -h_nh; n = 4 (nh + 1) + 1.
struct Rocket : Nlp {
    int nh, N1;
    static constexpr double hc = 500.0, vc = 620.0, mc = 0.6, Tc = 3.5;
    double c = 0.5, mf = mc, Dc = 0.5 * vc, Tmax = Tc;
    // Per node, the 10 upper-triangle slots of (h, v, m, T) and 4 with s.
    std::vector<int> nodeSlot;
    explicit Rocket(int steps) : nh(steps), N1(steps + 1) {
        name = "rocket/" + std::to_string(4 * N1 + 1);
        n = 4 * N1 + 1;
        m = 3 * nh;
        xLo.assign(n, 0.0), xUp.assign(n, kInf), x0.assign(n, 0.0);
        for (int i = 0; i <= nh; ++i) {
            const double t = static_cast<double>(i) / nh;
            xLo[H(i)] = 1.0, x0[H(i)] = 1.0;
            x0[V(i)] = t * (1 - t);
            xLo[M(i)] = mf, xUp[M(i)] = 1.0, x0[M(i)] = (mf - 1.0) * t + 1.0;
            xUp[T(i)] = Tmax, x0[T(i)] = Tmax / 2;
        }
        x0[S()] = 1.0 / nh;
        // The initial and final conditions as fixed variables.
        xUp[H(0)] = 1.0, xUp[V(0)] = 0.0, x0[V(0)] = 0.0, xLo[M(0)] = 1.0, xUp[M(nh)] = mf, x0[M(nh)] = mf;
        cLo.assign(m, 0.0), cUp.assign(m, 0.0);
        for (int i = 1; i <= nh; ++i) {
            const int r = i - 1;
            for (int v : {H(i), H(i - 1), V(i), V(i - 1), S()}) jacCon.push_back(r), jacVar.push_back(v);
        }
        for (int i = 1; i <= nh; ++i) {
            const int r = nh + i - 1;
            for (int k : {i, i - 1})
                for (int v : {H(k), V(k), M(k), T(k)}) jacCon.push_back(r), jacVar.push_back(v);
            jacCon.push_back(r), jacVar.push_back(S());
        }
        for (int i = 1; i <= nh; ++i) {
            const int r = 2 * nh + i - 1;
            for (int v : {M(i), M(i - 1), T(i), T(i - 1), S()}) jacCon.push_back(r), jacVar.push_back(v);
        }
        for (int i = 0; i <= nh; ++i) {
            const int vars[4] = {H(i), V(i), M(i), T(i)};
            for (int a = 0; a < 4; ++a)
                for (int b = a; b < 4; ++b) {
                    nodeSlot.push_back(static_cast<int>(hessRow.size()));
                    hessRow.push_back(vars[a]), hessCol.push_back(vars[b]);
                }
            for (int a = 0; a < 4; ++a) {
                nodeSlot.push_back(static_cast<int>(hessRow.size()));
                hessRow.push_back(vars[a]), hessCol.push_back(S());
            }
        }
    }
    int H(int i) const { return i; }
    int V(int i) const { return N1 + i; }
    int M(int i) const { return 2 * N1 + i; }
    int T(int i) const { return 3 * N1 + i; }
    int S() const { return 4 * N1; }
    // The acceleration (T - D - m g) / m at node i and its first derivatives
    // in (h, v, m, T).
    double accel(const double* x, int i, double* d = nullptr) const {
        const double h = x[H(i)], v = x[V(i)], mm = x[M(i)], t = x[T(i)];
        const double e = std::exp(-hc * (h - 1.0)), D = Dc * v * v * e;
        if (d) {
            d[0] = hc * D / mm + 2.0 / (h * h * h);
            d[1] = -2.0 * Dc * v * e / mm;
            d[2] = (D - t) / (mm * mm);
            d[3] = 1.0 / mm;
        }
        return (t - D) / mm - 1.0 / (h * h);
    }
    double objective(const double* x) const override { return -x[H(nh)]; }
    void constraints(const double* x, double* cv) const override {
        const double s = x[S()];
        for (int i = 1; i <= nh; ++i) {
            cv[i - 1] = x[H(i)] - x[H(i - 1)] - 0.5 * s * (x[V(i)] + x[V(i - 1)]);
            cv[nh + i - 1] = x[V(i)] - x[V(i - 1)] - 0.5 * s * (accel(x, i) + accel(x, i - 1));
            cv[2 * nh + i - 1] = x[M(i)] - x[M(i - 1)] + 0.5 * s * (x[T(i)] + x[T(i - 1)]) / c;
        }
    }
    void gradient(const double*, double* g) const override {
        std::fill(g, g + n, 0.0);
        g[H(nh)] = -1.0;
    }
    void jacobian(const double* x, double* jv) const override {
        const double s = x[S()];
        size_t q = 0;
        for (int i = 1; i <= nh; ++i) {
            jv[q++] = 1.0, jv[q++] = -1.0, jv[q++] = -0.5 * s, jv[q++] = -0.5 * s;
            jv[q++] = -0.5 * (x[V(i)] + x[V(i - 1)]);
        }
        for (int i = 1; i <= nh; ++i) {
            double d1[4], d0[4];
            const double a1 = accel(x, i, d1), a0 = accel(x, i - 1, d0);
            for (int k = 0; k < 4; ++k) jv[q + k] = -0.5 * s * d1[k];
            jv[q + 1] += 1.0;
            for (int k = 0; k < 4; ++k) jv[q + 4 + k] = -0.5 * s * d0[k];
            jv[q + 5] -= 1.0;
            jv[q + 8] = -0.5 * (a1 + a0);
            q += 9;
        }
        for (int i = 1; i <= nh; ++i) {
            jv[q++] = 1.0, jv[q++] = -1.0, jv[q++] = 0.5 * s / c, jv[q++] = 0.5 * s / c;
            jv[q++] = 0.5 * (x[T(i)] + x[T(i - 1)]) / c;
        }
    }
    void hessian(const double* x, double, const double* l, double* hv) const override {
        const double s = x[S()];
        const double* lh = l;
        const double* lv = l + nh;
        const double* lm = l + 2 * nh;
        // Node i enters the rows of steps i and i + 1.
        auto both = [&](const double* w, int i) { return (i >= 1 ? w[i - 1] : 0.0) + (i < nh ? w[i] : 0.0); };
        for (int i = 0; i <= nh; ++i) {
            const double h = x[H(i)], v = x[V(i)], mm = x[M(i)], t = x[T(i)];
            const double e = std::exp(-hc * (h - 1.0)), D = Dc * v * v * e;
            double d[4];
            accel(x, i, d);
            // Second derivatives of the acceleration, (h, v, m, T) upper triangle.
            const double a2[10] = {
                -hc * hc * D / mm - 6.0 / (h * h * h * h), 2.0 * hc * Dc * v * e / mm, -hc * D / (mm * mm), 0.0,
                -2.0 * Dc * e / mm, 2.0 * Dc * v * e / (mm * mm), 0.0,
                2.0 * (t - D) / (mm * mm * mm), -1.0 / (mm * mm),
                0.0};
            const double wv = both(lv, i);
            const int* slot = nodeSlot.data() + 14 * static_cast<size_t>(i);
            for (int k = 0; k < 10; ++k) hv[slot[k]] = -0.5 * s * wv * a2[k];
            // Against s: the acceleration rows, the height rows on v, the mass rows on T.
            hv[slot[10]] = -0.5 * wv * d[0];
            hv[slot[11]] = -0.5 * wv * d[1] - 0.5 * both(lh, i);
            hv[slot[12]] = -0.5 * wv * d[2];
            hv[slot[13]] = -0.5 * wv * d[3] + 0.5 * both(lm, i) / c;
        }
    }
};

// The cam shape (COPS): maximise the area pi/n sum r_i of a cam with radii
// 1 <= r_i <= 2 at n angles d = 2 pi / (5 (n + 1)) apart, under convexity
// (r_{i-1} r_i + r_i r_{i+1} >= 2 r_{i-1} r_{i+1} cos d, with r_0 = 1 and
// r_{n+1} = 2 fixed) and curvature (|r_{i+1} - r_i| <= 1.5 d) rows.
// Minimised here as the negative area; m = 2 n + 3.
struct Camshape : Nlp {
    static constexpr double Rmin = 1.0, Rmax = 2.0, alpha = 1.5;
    double d, cd;
    explicit Camshape(int size) {
        name = "camshape/" + std::to_string(size);
        n = size;
        d = 2 * kPi / (5.0 * (n + 1));
        cd = std::cos(d);
        xLo.assign(n, Rmin), xUp.assign(n, Rmax), x0.assign(n, (Rmin + Rmax) / 2);
        auto row = [&](std::initializer_list<int> vars, double lo, double up) {
            for (int v : vars) jacCon.push_back(m), jacVar.push_back(v);
            cLo.push_back(lo), cUp.push_back(up);
            ++m;
        };
        // Rows in order: convexity 2..n-1, the four convexity edges, curvature
        // 1..n-1, the two curvature edges.
        for (int i = 1; i < n - 1; ++i) row({i - 1, i, i + 1}, -kInf, 0.0);
        row({0, 1}, -kInf, 0.0);
        row({0}, -kInf, 0.0);
        row({n - 2, n - 1}, -kInf, 0.0);
        row({n - 1}, -kInf, 0.0);
        const double k = alpha * d;
        for (int i = 0; i < n - 1; ++i) row({i, i + 1}, -k, k);
        row({0}, -k, k);
        row({n - 1}, -k, k);
        for (int j = 0; j < n; ++j) {
            if (j + 1 < n) hessRow.push_back(j), hessCol.push_back(j + 1);
            if (j + 2 < n) hessRow.push_back(j), hessCol.push_back(j + 2);
        }
        hessRow.push_back(n - 1), hessCol.push_back(n - 1);
    }
    double objective(const double* x) const override {
        double f = 0.0;
        for (int i = 0; i < n; ++i) f += x[i];
        return -kPi / n * f;
    }
    void constraints(const double* r, double* cv) const override {
        int q = 0;
        for (int i = 1; i < n - 1; ++i) cv[q++] = -r[i - 1] * r[i] - r[i] * r[i + 1] + 2 * r[i - 1] * r[i + 1] * cd;
        cv[q++] = -Rmin * r[0] - r[0] * r[1] + 2 * Rmin * r[1] * cd;
        cv[q++] = -Rmin * Rmin - Rmin * r[0] + 2 * Rmin * r[0] * cd;
        cv[q++] = -r[n - 2] * r[n - 1] - r[n - 1] * Rmax + 2 * r[n - 2] * Rmax * cd;
        cv[q++] = -2 * Rmax * r[n - 1] + 2 * r[n - 1] * r[n - 1] * cd;
        for (int i = 0; i < n - 1; ++i) cv[q++] = r[i + 1] - r[i];
        cv[q++] = r[0] - Rmin;
        cv[q++] = Rmax - r[n - 1];
    }
    void gradient(const double*, double* g) const override { std::fill(g, g + n, -kPi / n); }
    void jacobian(const double* r, double* jv) const override {
        size_t q = 0;
        for (int i = 1; i < n - 1; ++i) {
            jv[q++] = -r[i] + 2 * r[i + 1] * cd;
            jv[q++] = -r[i - 1] - r[i + 1];
            jv[q++] = -r[i] + 2 * r[i - 1] * cd;
        }
        jv[q++] = -Rmin - r[1], jv[q++] = -r[0] + 2 * Rmin * cd;
        jv[q++] = -Rmin + 2 * Rmin * cd;
        jv[q++] = -r[n - 1] + 2 * Rmax * cd, jv[q++] = -r[n - 2] - Rmax;
        jv[q++] = -2 * Rmax + 4 * r[n - 1] * cd;
        for (int i = 0; i < n - 1; ++i) jv[q++] = -1.0, jv[q++] = 1.0;
        jv[q++] = 1.0;
        jv[q++] = -1.0;
    }
    void hessian(const double*, double, const double* l, double* hv) const override {
        // Slots per j: (j, j+1) then (j, j+2); the last slot is (n-1, n-1).
        size_t q = 0;
        for (int j = 0; j < n; ++j) {
            if (j + 1 < n) {
                // (j, j+1) is in convexity rows j (centre j) and j + 1 (centre j + 1), 0-based
                // centre c holds row c - 1; edge1 holds (0, 1), edge3 (n-2, n-1).
                double v = 0.0;
                if (j >= 1 && j <= n - 2) v -= l[j - 1];
                if (j + 1 <= n - 2) v -= l[j];
                if (j == 0) v -= l[n - 2];
                if (j == n - 2) v -= l[n];
                hv[q++] = v;
            }
            if (j + 2 < n) hv[q++] = 2 * cd * l[j];
        }
        hv[q] = 4 * cd * l[n + 1];
    }
};

// Luksan and Vlcek's problem 5.10: the generalised Brown function
// sum over pairs (a, b) = (x_{2i-1}, x_{2i}) of (a^2)^(b^2 + 1) + (b^2)^(a^2 + 1)
// under the Broyden tridiagonal equalities
// (3 - 2 x_{k+1}) x_{k+1} + 1 - x_k - 2 x_{k+2} = 0, k = 1 .. n - 2,
// from x = (-1, 1, -1, 1, ...). n even.
struct Lukvle10 : Nlp {
    explicit Lukvle10(int size) {
        name = "lukvle10/" + std::to_string(size);
        n = size - size % 2;
        m = n - 2;
        xLo.assign(n, -kInf), xUp.assign(n, kInf), x0.assign(n, 0.0);
        for (int j = 0; j < n; ++j) x0[j] = j % 2 == 0 ? -1.0 : 1.0;
        cLo.assign(m, 0.0), cUp.assign(m, 0.0);
        for (int k = 0; k < m; ++k)
            for (int v : {k, k + 1, k + 2}) jacCon.push_back(k), jacVar.push_back(v);
        for (int i = 0; i < n; i += 2) {
            hessRow.insert(hessRow.end(), {i, i, i + 1});
            hessCol.insert(hessCol.end(), {i, i + 1, i + 1});
        }
    }
    // P(a, b) = (a^2)^(b^2 + 1) and its derivatives; at a = 0 the terms with
    // log a^2 have the limit 0.
    struct Term {
        double f, fa, fb, faa, fab, fbb;
    };
    static Term power(double a, double b) {
        const double a2 = a * a, b2 = b * b;
        Term t{};
        const double p = std::pow(a2, b2);  // (a^2)^(b^2), 1 at a = b = 0
        t.f = p * a2;
        t.fa = 2.0 * (b2 + 1.0) * p * a;
        t.faa = 2.0 * (b2 + 1.0) * (2.0 * b2 + 1.0) * p;
        if (a != 0.0) {
            const double lg = std::log(a2);
            t.fb = 2.0 * b * t.f * lg;
            t.fab = 4.0 * a * b * p * (1.0 + (b2 + 1.0) * lg);
            t.fbb = t.f * lg * (2.0 + 4.0 * b2 * lg);
        }
        return t;
    }
    double objective(const double* x) const override {
        double f = 0.0;
        for (int i = 0; i < n; i += 2) f += power(x[i], x[i + 1]).f + power(x[i + 1], x[i]).f;
        return f;
    }
    void constraints(const double* x, double* cv) const override {
        for (int k = 0; k < m; ++k) cv[k] = (3.0 - 2.0 * x[k + 1]) * x[k + 1] + 1.0 - x[k] - 2.0 * x[k + 2];
    }
    void gradient(const double* x, double* g) const override {
        for (int i = 0; i < n; i += 2) {
            const Term p = power(x[i], x[i + 1]), q = power(x[i + 1], x[i]);
            g[i] = p.fa + q.fb;
            g[i + 1] = p.fb + q.fa;
        }
    }
    void jacobian(const double* x, double* jv) const override {
        for (int k = 0; k < m; ++k) jv[3 * k] = -1.0, jv[3 * k + 1] = 3.0 - 4.0 * x[k + 1], jv[3 * k + 2] = -2.0;
    }
    void hessian(const double* x, double s, const double* l, double* hv) const override {
        for (int i = 0; i < n; i += 2) {
            const Term p = power(x[i], x[i + 1]), q = power(x[i + 1], x[i]);
            // Row k's -4 sits on x_{k+1}.
            const double ca = i >= 1 && i - 1 < m ? -4.0 * l[i - 1] : 0.0;
            const double cb = i < m ? -4.0 * l[i] : 0.0;
            hv[3 * (i / 2)] = s * (p.faa + q.fbb) + ca;
            hv[3 * (i / 2) + 1] = s * (p.fab + q.fab);
            hv[3 * (i / 2) + 2] = s * (p.fbb + q.faa) + cb;
        }
    }
};

// Optimal control of the 3-D Bratu equation on the unit cube (k^3 interior
// nodes, zero boundary): min h^3/2 (|y - y_d|^2 + alpha |u|^2) subject to
// -lap y - lambda e^y = u (scaled by h^2), 0 <= u <= 2, with y_d a bump of
// height 1 at the centre that the bounded control cannot reach. n = 2 k^3.
struct Bratu3dControl : Nlp {
    int k;
    double h, alpha = 1e-2, lambda = 2.0;
    std::vector<double> target;
    explicit Bratu3dControl(int size)
        : k(static_cast<int>(std::lround(std::cbrt(size / 2.0)))) {
        name = "bratu3d_oc/" + std::to_string(2 * k * k * k);
        h = 1.0 / (k + 1);
        const int nn = k * k * k;
        n = 2 * nn;
        m = nn;
        xLo.assign(n, -kInf), xUp.assign(n, kInf), x0.assign(n, 0.0);
        for (int i = 0; i < nn; ++i) xLo[nn + i] = 0.0, xUp[nn + i] = 2.0, x0[nn + i] = 1.0;
        cLo.assign(m, 0.0), cUp.assign(m, 0.0);
        target.resize(nn);
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                for (int c = 0; c < k; ++c) {
                    const double px = (a + 1) * h, py = (b + 1) * h, pz = (c + 1) * h;
                    target[node(a, b, c)] = 64.0 * px * (1 - px) * py * (1 - py) * pz * (1 - pz);
                }
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                for (int c = 0; c < k; ++c) {
                    const int v = node(a, b, c);
                    jacCon.push_back(v), jacVar.push_back(v);
                    forNeighbours(a, b, c, [&](int w) { jacCon.push_back(v), jacVar.push_back(w); });
                    jacCon.push_back(v), jacVar.push_back(nn + v);
                }
        for (int j = 0; j < n; ++j) hessRow.push_back(j), hessCol.push_back(j);
    }
    int node(int a, int b, int c) const { return (a * k + b) * k + c; }
    template <class Visit>
    void forNeighbours(int a, int b, int c, Visit visit) const {
        if (a > 0) visit(node(a - 1, b, c));
        if (a + 1 < k) visit(node(a + 1, b, c));
        if (b > 0) visit(node(a, b - 1, c));
        if (b + 1 < k) visit(node(a, b + 1, c));
        if (c > 0) visit(node(a, b, c - 1));
        if (c + 1 < k) visit(node(a, b, c + 1));
    }
    double objective(const double* x) const override {
        const int nn = k * k * k;
        double f = 0.0;
        for (int i = 0; i < nn; ++i) f += (x[i] - target[i]) * (x[i] - target[i]) + alpha * x[nn + i] * x[nn + i];
        return 0.5 * h * h * h * f;
    }
    void constraints(const double* x, double* cv) const override {
        const int nn = k * k * k;
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                for (int c = 0; c < k; ++c) {
                    const int v = node(a, b, c);
                    double s = 6 * x[v];
                    forNeighbours(a, b, c, [&](int w) { s -= x[w]; });
                    cv[v] = s - h * h * (lambda * std::exp(x[v]) + x[nn + v]);
                }
    }
    void gradient(const double* x, double* g) const override {
        const int nn = k * k * k;
        const double w = h * h * h;
        for (int i = 0; i < nn; ++i) g[i] = w * (x[i] - target[i]), g[nn + i] = w * alpha * x[nn + i];
    }
    void jacobian(const double* x, double* jv) const override {
        size_t q = 0;
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                for (int c = 0; c < k; ++c) {
                    const int v = node(a, b, c);
                    jv[q++] = 6.0 - h * h * lambda * std::exp(x[v]);
                    forNeighbours(a, b, c, [&](int) { jv[q++] = -1.0; });
                    jv[q++] = -h * h;
                }
    }
    void hessian(const double* x, double s, const double* l, double* hv) const override {
        const int nn = k * k * k;
        const double w = h * h * h;
        for (int i = 0; i < nn; ++i) {
            hv[i] = s * w - h * h * lambda * std::exp(x[i]) * l[i];
            hv[nn + i] = s * w * alpha;
        }
    }
};

// ---- registration with a context ----

inline int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const Nlp& p = *static_cast<const Nlp*>(params);
    switch (rq->type) {
        case TX_EVALFC:
            res->objValue[0] = p.objective(rq->x);
            if (p.m > 0) p.constraints(rq->x, res->conValues);
            return 0;
        case TX_EVALGA:
            p.gradient(rq->x, res->objGrad);
            if (p.m > 0) p.jacobian(rq->x, res->jacValues);
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: {
            const double sigma = rq->type == TX_EVALH ? *rq->objFactor : 0.0;
            p.hessian(rq->x, sigma, rq->lambda, res->hessValues);
            return 0;
        }
        default: return -500;
    }
}

// Registers the problem with an empty context; 0 or the first failing code.
inline int load(TX_context_ptr ctx, const Nlp& p) {
    std::vector<int> vars(static_cast<size_t>(p.n)), cons(static_cast<size_t>(p.m));
    for (int j = 0; j < p.n; ++j) vars[static_cast<size_t>(j)] = j;
    for (int i = 0; i < p.m; ++i) cons[static_cast<size_t>(i)] = i;
    TX_callback* cb = nullptr;
    int rc = TX_add_vars(ctx, p.n, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds_all(ctx, p.xLo.data());
    if (rc == 0) rc = TX_set_var_upbnds_all(ctx, p.xUp.data());
    if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, p.x0.data());
    if (rc == 0 && p.m > 0) rc = TX_add_cons(ctx, p.m, nullptr);
    if (rc == 0 && p.m > 0) rc = TX_set_con_lobnds_all(ctx, p.cLo.data());
    if (rc == 0 && p.m > 0) rc = TX_set_con_upbnds_all(ctx, p.cUp.data());
    if (rc == 0) rc = TX_add_eval_callback(ctx, 1, p.m, p.m > 0 ? cons.data() : nullptr, &evaluate, &cb);
    if (rc == 0)
        rc = TX_set_cb_grad(ctx, cb, p.n, vars.data(), static_cast<int64_t>(p.jacCon.size()),
                            p.jacCon.empty() ? nullptr : p.jacCon.data(), p.jacVar.empty() ? nullptr : p.jacVar.data(),
                            &evaluate);
    if (rc == 0)
        rc = TX_set_cb_hess(ctx, cb, static_cast<int64_t>(p.hessRow.size()), p.hessRow.data(), p.hessCol.data(),
                            &evaluate);
    if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, const_cast<Nlp*>(&p));
    return rc;
}

}  // namespace sparse_nlp
