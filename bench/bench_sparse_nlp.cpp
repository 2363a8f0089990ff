// Sparse nonlinear problems at n = 1e4 and 1e5 through the public C API:
// a discretised optimal control problem (cubic dynamics, bounded control), a
// semilinear elliptic PDE-constrained control problem on a grid, and the
// minimal-surface obstacle problem (bounds only). Each is solved by the
// interior-point method with default options under the default thread count
// and under numthreads 1, and, when Ipopt's development package was found, by
// Ipopt with exact Hessians (its default tolerance 1e-8). Tarvex's default
// tolerances are relative to scales that these small-coefficient objectives
// make loose, so a third run asks for opttol and feastol 1e-8 too. Printed per
// problem: status, iterations, wall and processor seconds, objective, and the
// ratios default/numthreads 1 and default/Ipopt, tight/Ipopt; a solve under
// numthreads 8 gives the speed-up of 8 threads over 1 (nt1/nt8).
//
//   bench_sparse_nlp [--small] [name ...]   (--small: the 1e4 sizes only)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_IPOPT
#include "IpStdCInterface.h"
#endif

namespace {

constexpr double kInf = TX_INFBOUND;
constexpr double kPi = 3.14159265358979323846;

// A problem as both solvers see it: the Jacobian as (constraint, variable)
// pairs and the Hessian of the Lagrangian as pairs with row <= column.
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
};

// min h/2 sum (y_i - 1)^2 + alpha u_i^2  s.t.  y_{i+1} = y_i + h (u_i - y_i^3),
// y_0 = 0, -0.8 <= u <= 0.8: the target needs u = 1 at y = 1, so the control
// bound is active over most of the horizon.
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

// ---- Tarvex ----

struct Outcome {
    int status = 0;
    int iterations = 0;
    double objective = 0.0;
    double wall = 0.0, cpu = 0.0;
};

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + 1e-6 * r.ru_utime.tv_usec + r.ru_stime.tv_sec + 1e-6 * r.ru_stime.tv_usec;
}

int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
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

int load(TX_context_ptr ctx, const Nlp& p) {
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

// threads < 0: the default thread count; tolerance > 0: opttol and feastol.
Outcome solveTarvex(const Nlp& p, int threads, double tolerance = 0.0) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return Outcome{-1};
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (threads >= 0) TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, threads);
    if (tolerance > 0.0) {
        TX_set_double_param(ctx, TX_PARAM_OPTTOL, tolerance);
        TX_set_double_param(ctx, TX_PARAM_FEASTOL, tolerance);
    }
    if (load(ctx, p) != 0) {
        TX_free(&ctx);
        return Outcome{-1};
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    out.status = TX_solve(ctx);
    out.cpu = cpuSeconds() - cpu0;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_obj_value(ctx, &out.objective);
    TX_free(&ctx);
    return out;
}

// ---- Ipopt, the peer ----

#ifdef TARVEX_BENCH_IPOPT

struct PeerRun {
    const Nlp* p;
    int iterations;
};

Bool peerF(Index, Number* x, Bool, Number* f, UserDataPtr u) {
    *f = static_cast<PeerRun*>(u)->p->objective(x);
    return TRUE;
}
Bool peerG(Index, Number* x, Bool, Index, Number* c, UserDataPtr u) {
    static_cast<PeerRun*>(u)->p->constraints(x, c);
    return TRUE;
}
Bool peerGradF(Index, Number* x, Bool, Number* g, UserDataPtr u) {
    static_cast<PeerRun*>(u)->p->gradient(x, g);
    return TRUE;
}
Bool peerJac(Index, Number* x, Bool, Index, Index, Index* iRow, Index* jCol, Number* values, UserDataPtr u) {
    const Nlp& p = *static_cast<PeerRun*>(u)->p;
    if (!values) {
        std::copy(p.jacCon.begin(), p.jacCon.end(), iRow);
        std::copy(p.jacVar.begin(), p.jacVar.end(), jCol);
    } else {
        p.jacobian(x, values);
    }
    return TRUE;
}
Bool peerHess(Index, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index, Index* iRow, Index* jCol,
              Number* values, UserDataPtr u) {
    const Nlp& p = *static_cast<PeerRun*>(u)->p;
    if (!values) {
        // Our upper triangle (row <= column) is the peer's lower triangle.
        std::copy(p.hessCol.begin(), p.hessCol.end(), iRow);
        std::copy(p.hessRow.begin(), p.hessRow.end(), jCol);
    } else {
        p.hessian(x, sigma, lambda, values);
    }
    return TRUE;
}
Bool peerIteration(Index, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                   UserDataPtr u) {
    static_cast<PeerRun*>(u)->iterations = iteration;
    return TRUE;
}

Outcome solvePeer(const Nlp& p) {
    auto clip = [](std::vector<double> v) {
        for (double& e : v) e = std::clamp(e, -2e19, 2e19);
        return v;
    };
    std::vector<double> xLo = clip(p.xLo), xUp = clip(p.xUp), cLo = clip(p.cLo), cUp = clip(p.cUp), x = p.x0;
    IpoptProblem problem = CreateIpoptProblem(p.n, xLo.data(), xUp.data(), p.m, cLo.data(), cUp.data(),
                                              static_cast<Index>(p.jacCon.size()), static_cast<Index>(p.hessRow.size()),
                                              0, &peerF, &peerG, &peerGradF, &peerJac, &peerHess);
    AddIpoptIntOption(problem, const_cast<char*>("print_level"), 0);
    AddIpoptStrOption(problem, const_cast<char*>("sb"), const_cast<char*>("yes"));
    AddIpoptNumOption(problem, const_cast<char*>("max_cpu_time"), 600.0);
    SetIntermediateCallback(problem, &peerIteration);
    PeerRun run{&p, 0};
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1))), mult(c.size()), zl(x.size()), zu(x.size());
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    out.status = IpoptSolve(problem, x.data(), c.data(), &out.objective, mult.data(), zl.data(), zu.data(), &run);
    out.cpu = cpuSeconds() - cpu0;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.iterations = run.iterations;
    FreeIpoptProblem(problem);
    return out;
}

#endif

double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

void print(const char* who, const Outcome& o) {
    std::printf("  %-12s status %5d  iters %4d  wall %9.3f s  cpu %9.3f s  objective %.10e\n", who, o.status,
                o.iterations, o.wall, o.cpu, o.objective);
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    std::vector<std::string> only;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--small") == 0) small = true;
        else only.emplace_back(argv[a]);
    }
    std::vector<std::unique_ptr<Nlp>> problems;
    std::vector<int> sizes = {10000};
    if (!small) sizes.push_back(100000);
    for (int size : sizes) {
        problems.push_back(std::make_unique<OptimalControl>(size));
        problems.push_back(std::make_unique<EllipticControl>(size));
        problems.push_back(std::make_unique<Obstacle>(size));
    }
    struct Row {
        std::string name;
        Outcome def, one, eight, tight, peer;
        bool hasPeer = false;
    };
    std::vector<Row> rows;
    for (const auto& p : problems) {
        if (!only.empty() && std::find(only.begin(), only.end(), p->name) == only.end()) continue;
        Row row{p->name, {}, {}, {}, {}, {}, false};
        std::printf("%s (n %d, m %d)\n", p->name.c_str(), p->n, p->m);
        // The faster of two solves each, alternating, so that neither setting
        // pays alone for the process's first calls.
        row.def.wall = row.one.wall = 1e300;
        for (int round = 0; round < 2; ++round) {
            const Outcome d = solveTarvex(*p, -1), o = solveTarvex(*p, 1);
            if (d.wall < row.def.wall) row.def = d;
            if (o.wall < row.one.wall) row.one = o;
        }
        print("default", row.def);
        print("numthreads 1", row.one);
        row.eight = solveTarvex(*p, 8);
        print("numthreads 8", row.eight);
        row.tight = solveTarvex(*p, -1, 1e-8);
        print("tol 1e-8", row.tight);
#ifdef TARVEX_BENCH_IPOPT
        row.peer = solvePeer(*p);
        row.hasPeer = true;
        print("Ipopt", row.peer);
#endif
        std::fflush(stdout);
        rows.push_back(row);
    }
    std::printf("\n%-16s %6s %5s %9s %9s | %9s %9s %9s | %9s %7s | %5s %9s | %6s %5s %9s %9s %9s %9s %9s\n",
                "problem", "status", "iters", "wall [s]", "cpu [s]", "wall nt1", "cpu nt1", "def/nt1", "wall nt8",
                "nt1/nt8", "tight", "tight [s]", "peer", "iters", "peer [s]", "time/peer", "iter/peer", "tight/peer",
                "tightit/p");
    for (const Row& r : rows) {
        std::printf("%-16s %6d %5d %9.3f %9.3f | %9.3f %9.3f %9.3f |", r.name.c_str(), r.def.status,
                    r.def.iterations, r.def.wall, r.def.cpu, r.one.wall, r.one.cpu, ratio(r.def.wall, r.one.wall));
        std::printf(" %9.3f %7.2f |", r.eight.wall, ratio(r.one.wall, r.eight.wall));
        std::printf(" %5d %9.3f |", r.tight.iterations, r.tight.wall);
        if (r.hasPeer)
            std::printf(" %6d %5d %9.3f %9.3f %9.3f %9.3f %9.3f", r.peer.status, r.peer.iterations, r.peer.wall,
                        ratio(r.def.wall, r.peer.wall), ratio(r.def.iterations, r.peer.iterations),
                        ratio(r.tight.wall, r.peer.wall), ratio(r.tight.iterations, r.peer.iterations));
        else
            std::printf(" (no peer)");
        std::printf("\n");
    }
    return 0;
}
