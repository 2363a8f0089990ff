// A mixed-integer nonlinear model read from an AMPL .nl file through the
// AMPL Solver Library, for the tests and benchmarks: bounds, integer types,
// the linear parts of every row and of the objective, and the nonlinear parts
// through one evaluation routine with exact first and second derivatives.
// Nothing of the library's own headers leaks out of this one.
//
// The library's evaluation is not thread-safe, so every call into it (from
// the solver's callbacks on any thread, from a peer, from the point check)
// is serialised on one process-wide lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tarvex.h"

namespace nlfile {

class NlModel {
public:
    // nullptr on failure, with a message naming the file in error.
    static std::unique_ptr<NlModel> read(const std::string& path, std::string& error);
    ~NlModel();
    NlModel(const NlModel&) = delete;
    NlModel& operator=(const NlModel&) = delete;

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    int numVars() const { return n_; }
    int numCons() const { return m_; }
    bool maximise() const { return maximise_; }
    const std::vector<double>& varLo() const { return xlo_; }
    const std::vector<double>& varUp() const { return xup_; }
    const std::vector<double>& conLo() const { return clo_; }
    const std::vector<double>& conUp() const { return cup_; }
    const std::vector<char>& isInteger() const { return integer_; }
    int numIntegers() const;
    // Variables from this index on enter every row and the objective linearly;
    // rows 0 .. numNonlinearRows()-1 are the nonlinear ones.
    int nonlinearVarBound() const;
    int numNonlinearRows() const;
    bool nonlinearObjective() const;

    // The whole model in the file's own sense and rows (all of them); false
    // when the expression cannot be evaluated at x.
    bool objective(const double* x, double& f) const;
    bool objGradient(const double* x, double* g) const;  // n values
    bool constraints(const double* x, double* c) const;  // m values
    // Jacobian of every row in the pattern (jacRows, jacCols).
    const std::vector<int>& jacRows() const { return jacRow_; }
    const std::vector<int>& jacCols() const { return jacCol_; }
    bool jacobian(const double* x, double* values) const;
    // objFactor * Hess f + sum lambda_i Hess c_i in the upper-triangle
    // pattern (hessRows <= hessCols).
    const std::vector<int>& hessRows() const { return hessRow_; }
    const std::vector<int>& hessCols() const { return hessCol_; }
    bool hessian(const double* x, double objFactor, const double* lambda, double* values) const;

    // Builds the model in an empty context through the public API: linear
    // rows and terms as linear structure, the rest through one callback with
    // exact gradients and Hessian. 0, or the first failing call's code with
    // what failed in error; the caller frees the context either way.
    int load(TX_context* ctx, std::string& error) const;

    // The point checked against the model itself: integrality (absolute),
    // variable and row bounds (relative to max(1, |bound|)), and the
    // objective recomputed against the claimed one (relative).
    struct Check {
        bool ok = false;
        double intViol = 0.0, boundViol = 0.0, rowViol = 0.0;
        double objective = 0.0;  // recomputed
        std::string why;         // the first failure, empty when ok
    };
    Check check(const double* x, double claimedObjective, double tol = 1e-6) const;

    struct Impl;

private:
    NlModel() = default;
    static int evaluate(TX_context* ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* self);
    std::string path_, name_;
    int n_ = 0, m_ = 0;
    bool maximise_ = false, hasObjective_ = false;
    std::vector<double> xlo_, xup_, clo_, cup_;
    std::vector<char> integer_;
    std::vector<int> jacRow_, jacCol_, hessRow_, hessCol_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nlfile
