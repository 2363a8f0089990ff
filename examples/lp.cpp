// A C++ host that states a small production-planning LP through linear
// structure only (no callbacks) and reads the plan and the shadow prices back.
//
//   max  3 a + 5 b
//   s.t. a          <= 4      (plant 1 hours)
//             2 b   <= 12     (plant 2 hours)
//        3 a + 2 b  <= 18     (plant 3 hours)
//        a, b >= 0
//
// Optimum: a = 2, b = 6, profit 36.
#include <cstdio>
#include <vector>

#include "tarvex.h"

namespace {

// Frees the context however the host leaves.
struct Context {
    TX_context_ptr ptr = nullptr;
    ~Context() { TX_free(&ptr); }
};

bool ok(int rc, const char* what) {
    if (rc != 0) std::fprintf(stderr, "%s failed with %d\n", what, rc);
    return rc == 0;
}

}  // namespace

int main() {
    Context ctx;
    if (!ok(TX_new(&ctx.ptr), "TX_new")) return 1;

    const int n = 2, m = 3;
    if (!ok(TX_add_vars(ctx.ptr, n, nullptr), "TX_add_vars")) return 1;
    const std::vector<int> vars = {0, 1};
    const std::vector<double> zero = {0.0, 0.0};
    if (!ok(TX_set_var_lobnds(ctx.ptr, n, vars.data(), zero.data()), "TX_set_var_lobnds")) return 1;

    if (!ok(TX_add_cons(ctx.ptr, m, nullptr), "TX_add_cons")) return 1;
    const std::vector<int> cons = {0, 1, 2};
    const std::vector<double> capacity = {4.0, 12.0, 18.0};
    if (!ok(TX_set_con_upbnds(ctx.ptr, m, cons.data(), capacity.data()), "TX_set_con_upbnds")) return 1;

    const std::vector<int> rows = {0, 1, 2, 2};
    const std::vector<int> cols = {0, 1, 0, 1};
    const std::vector<double> coefs = {1.0, 2.0, 3.0, 2.0};
    if (!ok(TX_add_con_linear_struct(ctx.ptr, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(),
                                     coefs.data()),
            "TX_add_con_linear_struct"))
        return 1;
    const std::vector<double> profit = {3.0, 5.0};
    if (!ok(TX_add_obj_linear_struct(ctx.ptr, n, vars.data(), profit.data()), "TX_add_obj_linear_struct")) return 1;
    if (!ok(TX_set_obj_goal(ctx.ptr, 1), "TX_set_obj_goal")) return 1;

    const int rc = TX_solve(ctx.ptr);

    int status = 0;
    double objective = 0.0;
    std::vector<double> x(n), lambda(n + m);
    if (!ok(TX_get_solution(ctx.ptr, &status, &objective, x.data(), lambda.data()), "TX_get_solution")) return 1;
    std::printf("\nlp: status %d, profit %.6f\n", status, objective);
    std::printf("  a = %.6f, b = %.6f\n", x[0], x[1]);
    for (int i = 0; i < m; ++i) std::printf("  shadow price of plant %d hours: %.6f\n", i + 1, lambda[i]);
    return rc == 0 ? 0 : 1;
}
