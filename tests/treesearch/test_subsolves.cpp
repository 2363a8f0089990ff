// Real sub-solves on the machine's workers: every task solves HS071 from its
// own start on its own child of one context, as the multistart and the
// branch-and-bound tasks do. The pool's contents are bitwise the same at every
// team size, and the process's thread settings are as they were.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "api/child_context.h"
#include "hs_problems.h"
#include "linalg/blas.h"
#include "machine_fixture.h"

extern "C" int openblas_get_num_threads(void);

namespace {

using treesearch::AbstractMachineGlobalData;
using treesearch::AbstractTask;

struct Solved : treesearch::AbstractSolution {
    double objective;
    std::vector<double> x;
    Solved(double o, std::vector<double> point) : objective(o), x(std::move(point)) {}
    bool is_better_than(const AbstractSolution& other) const override {
        const auto& o = static_cast<const Solved&>(other);
        if (objective != o.objective) return objective < o.objective;
        return x < o.x;
    }
};

class SolveTask : public AbstractTask {
public:
    SolveTask(AbstractMachineGlobalData* machine, TX_context* parent, int k)
        : AbstractTask(machine), parent_(parent), k_(k) {}
    int64_t get_targeted_time_stamp_offset() const override { return 1 + k_ % 3; }

    void process() override {
        TX_context* child = newChildContext(parent_, nullptr, nullptr, nullptr, kRoleMultistart);
        if (!child) throw std::bad_alloc();
        std::vector<double> x(4);
        double objective = 0.0;
        int rc = copyProblemToChild(parent_, child, 0, 0);
        if (rc == 0) {
            // A start of this task's own in the box [1, 5]^4.
            const double x0[4] = {1, 5, 5, 1};
            for (int j = 0; j < 4; ++j) x[j] = std::clamp(x0[j] + 0.5 * std::sin(1.7 * k_ + 0.9 * j), 1.0, 5.0);
            rc = TX_set_var_primal_init_values_all(child, x.data());
        }
        if (rc == 0) rc = TX_set_int_param(child, TX_PARAM_OUTLEV, 0);
        if (rc == 0) rc = TX_solve(child);
        const int solved = rc;
        if (rc == 0) rc = TX_get_obj_value(child, &objective);
        if (rc == 0) rc = TX_get_var_primal_values_all(child, x.data());
        TX_free(&child);
        if (rc != 0) throw std::runtime_error("HS071 sub-solve " + std::to_string(k_) + " ended with " +
                                              std::to_string(rc) + " (solve " + std::to_string(solved) + ")");
        machine_->apply_to_time_stamp_data(*this, [objective, x](auto& data) {
            data.solution_pool->add(std::make_shared<Solved>(objective, x));
        });
    }

private:
    TX_context* parent_;
    int k_;
};

class SubsolveMachine : public AbstractMachineGlobalData {
public:
    SubsolveMachine(const treesearch::MachineParameters& p, TX_context* parent) : AbstractMachineGlobalData(p) {
        for (int k = 0; k < 40; ++k) add_task(nullptr, std::make_unique<SolveTask>(this, parent, k));
    }
    void print_progress() override {}
};

struct Settings {
    int ompThreads, ompLevels, ompDynamic, blasThreads;
    bool operator==(const Settings&) const = default;
    friend void PrintTo(const Settings& s, std::ostream* os) {
        *os << "omp threads " << s.ompThreads << ", active levels " << s.ompLevels << ", dynamic " << s.ompDynamic
            << ", blas threads " << s.blasThreads;
    }
};

Settings now() {
    return {omp_get_max_threads(), omp_get_max_active_levels(), omp_get_dynamic(), openblas_get_num_threads()};
}

TEST(MachineSubsolves, HS071FromFortyStartsPoolsTheSameBestAtEveryTeamSize) {
    const hs::Problem* hs071 = nullptr;
    for (const hs::Problem& p : hs::problems())
        if (std::strcmp(p.name, "HS71") == 0) hs071 = &p;
    ASSERT_NE(hs071, nullptr);
    TX_context* parent = nullptr;
    ASSERT_EQ(TX_new(&parent), 0);
    ASSERT_EQ(hs::load(parent, *hs071), 0);
    ASSERT_EQ(TX_set_int_param(parent, TX_PARAM_ALGORITHM, 1), 0);
    ASSERT_EQ(TX_set_double_param(parent, TX_PARAM_OPTTOL, 1e-8), 0);
    // Enough inertia corrections that no start falls back to the
    // conjugate-gradient step.
    ASSERT_EQ(TX_set_int_param(parent, TX_PARAM_BAR_MAXREFACTOR, 20), 0);
    // Children are copied from a parent in its solve, with its model assembled.
    ASSERT_EQ(TX_update(parent), 0);

    // Settings a child's thread set-up would change if it were allowed to.
    omp_set_num_threads(3);
    setPlatformBlasThreads(2);
    const Settings before = now();

    std::vector<std::pair<double, std::vector<double>>> reference;
    for (int64_t team : {1, 2, 4, 8, 16}) {
        SubsolveMachine machine({8, std::numeric_limits<double>::infinity(), 16, ""}, parent);
        ASSERT_EQ(machine.run(team), 0) << "team " << team;
        EXPECT_EQ(now(), before) << "team " << team;
        std::vector<std::pair<double, std::vector<double>>> pooled;
        for (const auto& s : *machine.get_time_stamp_data().solution_pool) {
            const auto& solved = static_cast<const Solved&>(*s);
            pooled.emplace_back(solved.objective, solved.x);
        }
        ASSERT_FALSE(pooled.empty());
        EXPECT_NEAR(pooled.front().first, 17.0140171, 1e-6) << "team " << team;
        if (reference.empty())
            reference = pooled;
        else
            EXPECT_TRUE(pooled == reference) << "team " << team;  // bitwise: == on doubles
    }
    EXPECT_EQ(TX_free(&parent), 0);
}

}  // namespace
