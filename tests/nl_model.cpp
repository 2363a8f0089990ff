// The AMPL Solver Library behind NlModel. Its macros name the reader's
// state through a local `asl`, so every function that calls it declares one.
#include "nl_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "asl_pfgh.h"

// The library's macros collide with ordinary words; only those used below
// are kept past this point.
#undef filename
#undef name
#undef fflush
#undef printf
#undef fprintf
#undef snprintf
#undef sprintf
#undef perror
#undef vfprintf
#undef vsnprintf
#undef vsprintf

namespace nlfile {

namespace {

// One lock for every instance: the library keeps process-wide state
// (the current instance, its error channel) besides each instance's own.
std::mutex& aslLock() {
    // Constructed on the first call, so it exists whenever an evaluation or destructor first needs
    // it. It is not recursive: a function that holds it must not call another that takes it, or
    // the thread blocks on itself.
    static std::mutex lock;
    return lock;
}

// Maps bounds of magnitude 1e30 or more to the solver's infinity and passes the rest through: 1e29
// stays a finite bound, -1e30 becomes -TX_INFBOUND. check() relies on this when it compares
// against TX_INFBOUND to decide whether a side exists.
double hostBound(double b) {
    if (b <= -1e30) return -TX_INFBOUND;
    if (b >= 1e30) return TX_INFBOUND;
    return b;
}

// A file the library would read only in part or leave the process on: the
// header of a text .nl file is ten lines, the first "g" and the rest numbers.
bool plausibleHeader(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line.empty() || line[0] != 'g') {
        // Reached for an empty file, an empty first line or a wrong first character; testing
        // empty() first keeps line[0] from being read on an empty string.
        why = line.empty() || line[0] != 'b' ? "is not an AMPL .nl file (no 'g' header)"
                                             : "is a binary .nl file; only the text format is read";
        return false;
    }
    // Only the first character after blanks is examined, so " 3 2 1" passes while a blank line or
    // one starting with a minus sign is rejected.
    for (int k = 2; k <= 10; ++k) {
        if (!std::getline(in, line)) {
            why = "ends inside its header (line " + std::to_string(k) + ")";
            return false;
        }
        const auto first = line.find_first_not_of(" \t");
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[first]))) {
            why = "has a malformed header (line " + std::to_string(k) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

// Owns the library instance and the split of the problem made in read(): what load() hands over as
// linear structure, and what evaluate() computes. The two parts must stay disjoint and add up to
// the full model, or a term is counted twice or lost.
struct NlModel::Impl {
    ASL* asl = nullptr;
    int nonlinearBound = 0;  // variables below this index may enter a row or the objective nonlinearly
    bool nonlinearObj = false;
    int numNonlinearRows = 0;  // rows 0 .. numNonlinearRows-1 are nonlinear
    std::vector<int> jacGoff;  // full pattern entry -> jacval slot
    std::vector<double> objLinear;  // dense linear objective coefficients
    // Passed on by load() only when the objective is linear; a nonlinear objective keeps its
    // constant inside the callback's value.
    double objConstant = 0.0;
    // The callback's part: objective gradient and nonlinear-row Jacobian
    // entries of the nonlinear candidates, and the linear entries of those
    // rows and of the objective that go to linear structure instead.
    std::vector<int> cbGradVars, cbJacRows, cbJacVars, cbJacGoff;
    // Parallel arrays, one triplet per entry; they cover the linear rows as well as the linear
    // entries of nonlinear rows.
    std::vector<int> linRows, linVars;
    std::vector<double> linCoefs;
    std::vector<int> objLinVars;
    std::vector<double> objLinCoefs;
    // Per nonlinear row: its linear entries, subtracted from the library's value.
    std::vector<std::vector<std::pair<int, double>>> rowLinear;
    // The same pairs as objLinVars and objLinCoefs, filled only for a nonlinear objective, for
    // evaluate() to subtract.
    std::vector<std::pair<int, double>> objLinearCb;
    std::vector<int> hessColStart, hessRowNo;  // sphsetup's upper triangle by columns

    // Takes the lock itself, so an Impl must never be destroyed by a thread that already holds it.
    ~Impl() {
        if (asl) {
            std::lock_guard<std::mutex> guard(aslLock());
            ASL_free(&asl);
        }
    }
};

// Defaulted after Impl is a complete type, so that destroying impl_ can run ~Impl and release the
// library instance.
NlModel::~NlModel() = default;

// Counts entries equal to 1, so integer_ has to stay a strict 0/1 array.
int NlModel::numIntegers() const { return static_cast<int>(std::count(integer_.begin(), integer_.end(), 1)); }

int NlModel::nonlinearVarBound() const { return impl_->nonlinearBound; }
int NlModel::numNonlinearRows() const { return impl_->numNonlinearRows; }
bool NlModel::nonlinearObjective() const { return impl_->nonlinearObj; }

// Builds a model in stages: header check, library read, rejection of unsupported features, copying
// of bounds and patterns, then the Hessian structure. Each handled failure returns null with a
// message in error that starts with the path; on success error is left untouched.
std::unique_ptr<NlModel> NlModel::read(const std::string& path, std::string& error) {
    std::string why;
    if (!std::filesystem::is_regular_file(path)) {
        error = path + ": no such .nl file";
        return nullptr;
    }
    if (!plausibleHeader(path, why)) {
        error = path + ": " + why;
        return nullptr;
    }
    std::unique_ptr<NlModel> model(new NlModel());
    model->path_ = path;
    model->name_ = std::filesystem::path(path).stem().string();
    model->impl_ = std::make_unique<Impl>();
    Impl& im = *model->impl_;

    // Declared after model on purpose. Locals are destroyed in reverse order, so an early return
    // releases the lock before ~Impl takes it again; swapping the two declarations would deadlock
    // on each error path below.
    std::lock_guard<std::mutex> guard(aslLock());
    ASL* asl = ASL_alloc(ASL_read_pfgh);
    // Handing the instance over at once lets ~Impl free it on the early returns that follow.
    im.asl = asl;
    // Makes jac0dim return null for a file it cannot open instead of ending the process.
    return_nofile = 1;
    // The library wants a writable character buffer plus a length. The length leaves out the
    // terminator: "a.nl" gives a buffer of 5 bytes and a length of 4.
    std::vector<char> stub(path.begin(), path.end());
    stub.push_back('\0');
    FILE* nl = jac0dim(stub.data(), static_cast<ftnlen>(path.size()));
    if (!nl) {
        error = path + ": cannot be read as an AMPL .nl file";
        return nullptr;
    }
    // These counts come from the header, so they can be tested before the body is read. The stream
    // is still open and has to be closed here; past this point pfgh_read closes it.
    if (n_obj > 1 || n_cc > 0 || n_lcon > 0 || nwv > 0) {
        std::fclose(nl);
        error = path + ": holds " +
                (n_obj > 1 ? "several objectives" : n_cc > 0 ? "complementarity constraints"
                                                   : n_lcon > 0 ? "logical constraints" : "network variables") +
                ", which the reader does not take";
        return nullptr;
    }
    // ASL_return_read_err turns a syntax error into a return code; without it the library would
    // end the process.
    const int err = pfgh_read(nl, ASL_return_read_err | ASL_findgroups);
    if (err != ASL_readerr_none) {
        error = path + ": malformed .nl file (reader error " + std::to_string(err) + ")";
        return nullptr;
    }
    // Tested only now because piecewise-linear terms are found while the expressions are read, not
    // in the header.
    if (plterms > 0) {
        error = path + ": holds piecewise-linear terms, which the reader does not take";
        return nullptr;
    }

    const int n = n_var, m = n_con;
    model->n_ = n;
    model->m_ = m;
    model->hasObjective_ = n_obj > 0;
    // A nonzero objtype marks maximisation. The n_obj test comes first so that objtype is not
    // indexed when there is no objective.
    model->maximise_ = n_obj > 0 && objtype[0] != 0;
    // The larger of the two counts covers rows and objective alike: with nlvc = 3 and nlvo = 5,
    // variables 0 to 4 are treated as nonlinear candidates everywhere.
    im.nonlinearBound = std::max(nlvc, nlvo);
    im.nonlinearObj = n_obj > 0 && nlo > 0;
    im.numNonlinearRows = nlc;

    model->xlo_.resize(n);
    model->xup_.resize(n);
    for (int j = 0; j < n; ++j) {
        // Lower and upper bounds are interleaved: variable 3 has its pair at positions 6 and 7.
        // The row bounds in LUrhs below are laid out the same way.
        model->xlo_[j] = hostBound(LUv[2 * j]);
        model->xup_[j] = hostBound(LUv[2 * j + 1]);
    }
    model->clo_.resize(m);
    model->cup_.resize(m);
    for (int i = 0; i < m; ++i) {
        model->clo_[i] = hostBound(LUrhs[2 * i]);
        model->cup_[i] = hostBound(LUrhs[2 * i + 1]);
    }

    // Integer variables come last in each block of the library's order:
    // nonlinear in both, in rows only, in the objective only, linear, then
    // the linear binaries and integers.
    model->integer_.assign(n, 0);
    // Marks the half-open range [from, to), clamped to valid indices; a zero count gives an empty
    // range and marks nothing.
    auto mark = [&](int from, int to) {
        for (int j = std::max(from, 0); j < std::min(to, n); ++j) model->integer_[j] = 1;
    };
    const int nlAll = std::max(nlvc, nlvo);
    // With nlvb = 4 and nlvbi = 1, only variable 3 is marked: the last one of its block.
    mark(nlvb - nlvbi, nlvb);
    mark(nlvc - nlvci, nlvc);
    mark(nlAll - nlvoi, nlAll);
    // Binaries and other integers share one mark here; load() tells them apart by their bounds.
    // With n = 10, nbv = 2 and niv = 1, variables 7 to 9 are marked.
    mark(n - nbv - niv, n);

    // Jacobian pattern row by row in the file's entry order.
    for (int i = 0; i < m; ++i) {
        const bool nonlinear = i < nlc;
        // Nonlinear rows come first, so the element appended here has index i, which the indexing
        // of rowLinear below depends on.
        if (nonlinear) im.rowLinear.emplace_back();
        for (cgrad* cg = Cgrad[i]; cg; cg = cg->next) {
            model->jacRow_.push_back(i);
            model->jacCol_.push_back(cg->varno);
            im.jacGoff.push_back(static_cast<int>(cg->goff));
            // A candidate's entry goes to the callback whole, including any linear coefficient it
            // has, and so must not be listed as linear too. With a bound of 3, a nonlinear row
            // holding variables 1 and 7 sends variable 1 to the callback and variable 7, if its
            // coefficient is nonzero, to linear structure.
            if (nonlinear && cg->varno < im.nonlinearBound) {
                im.cbJacRows.push_back(i);
                im.cbJacVars.push_back(cg->varno);
                im.cbJacGoff.push_back(static_cast<int>(cg->goff));
            } else if (cg->coef != 0.0) {
                im.linRows.push_back(i);
                im.linVars.push_back(cg->varno);
                im.linCoefs.push_back(cg->coef);
                // Recorded a second time so that evaluate() can take the term out of the full row
                // value the library returns.
                if (nonlinear) im.rowLinear[i].emplace_back(cg->varno, cg->coef);
            }
        }
    }
    im.objLinear.assign(n, 0.0);
    if (n_obj > 0) {
        im.objConstant = objconst(0);
        for (ograd* og = Ograd[0]; og; og = og->next) {
            im.objLinear[og->varno] = og->coef;
            // The same split as for the rows. For a linear objective nothing goes to the callback
            // and each nonzero coefficient becomes linear structure.
            if (im.nonlinearObj && og->varno < im.nonlinearBound) {
                im.cbGradVars.push_back(og->varno);
            } else if (og->coef != 0.0) {
                im.objLinVars.push_back(og->varno);
                im.objLinCoefs.push_back(og->coef);
                if (im.nonlinearObj) im.objLinearCb.emplace_back(og->varno, og->coef);
            }
        }
    }

    // The library reads a file that stops between segments without a word:
    // the entries it got must be the ones the header announced.
    size_t objEntries = 0;
    if (n_obj > 0)
        for (ograd* og = Ograd[0]; og; og = og->next) ++objEntries;
    // The equality also protects later calls: jacval writes nzc values, while the buffers in
    // jacobian() and evaluate() are sized by the number of entries collected here.
    if (model->jacRow_.size() != static_cast<size_t>(nzc) || objEntries != static_cast<size_t>(nzo)) {
        error = path + ": malformed .nl file (" + std::to_string(model->jacRow_.size()) + " of " +
                std::to_string(nzc) + " Jacobian and " + std::to_string(objEntries) + " of " + std::to_string(nzo) +
                " gradient entries)";
        return nullptr;
    }

    // Upper triangle of the Lagrangian's Hessian, column by column.
    const fint nnzH = sphsetup(-1, 1, 1, 1);
    im.hessColStart.assign(sputinfo->hcolstarts, sputinfo->hcolstarts + n + 1);
    im.hessRowNo.assign(sputinfo->hrownos, sputinfo->hrownos + nnzH);
    // Expands column starts into index pairs: starts 0, 1, 3 mean entry 0 lies in column 0 and
    // entries 1 and 2 in column 1. The resulting order is the order of the values hessian()
    // returns.
    for (int j = 0; j < n; ++j)
        for (int k = im.hessColStart[j]; k < im.hessColStart[j + 1]; ++k) {
            model->hessRow_.push_back(im.hessRowNo[k]);
            model->hessCol_.push_back(j);
        }
    return model;
}

// Gives the full objective, linear terms and constant included. A model without an objective
// yields 0 and succeeds; a library error or a non-finite value returns false.
bool NlModel::objective(const double* x, double& f) const {
    if (!hasObjective_) {
        f = 0.0;
        return true;
    }
    std::lock_guard<std::mutex> guard(aslLock());
    ASL* asl = impl_->asl;
    // A nonnegative counter passed by address makes the library report an evaluation error through
    // it rather than stop the process, so it has to start at 0.
    fint ne = 0;
    f = objval(0, const_cast<double*>(x), &ne);
    return ne == 0 && std::isfinite(f);
}

// Writes a dense gradient of n_ entries, zeroed first, so a model without an objective gets a
// valid zero gradient.
bool NlModel::objGradient(const double* x, double* g) const {
    std::fill(g, g + n_, 0.0);
    if (!hasObjective_) return true;
    std::lock_guard<std::mutex> guard(aslLock());
    ASL* asl = impl_->asl;
    fint ne = 0;
    objgrd(0, const_cast<double*>(x), g, &ne);
    return ne == 0;
}

bool NlModel::constraints(const double* x, double* c) const {
    if (m_ == 0) return true;
    std::lock_guard<std::mutex> guard(aslLock());
    ASL* asl = impl_->asl;
    fint ne = 0;
    conval(const_cast<double*>(x), c, &ne);
    return ne == 0;
}

// Fills values in the order of jacRow_ and jacCol_. The library writes in its own slot order, so
// each entry is fetched through jacGoff: if entry 0 has slot 4, values[0] is slots[4].
bool NlModel::jacobian(const double* x, double* values) const {
    if (jacRow_.empty()) return true;
    std::vector<double> slots(impl_->jacGoff.size());
    {
        std::lock_guard<std::mutex> guard(aslLock());
        ASL* asl = impl_->asl;
        fint ne = 0;
        jacval(const_cast<double*>(x), slots.data(), &ne);
        if (ne != 0) return false;
    }
    for (size_t k = 0; k < slots.size(); ++k) values[k] = slots[impl_->jacGoff[k]];
    return true;
}

// Computes objFactor times the objective's Hessian plus the rows' Hessians weighted by lambda,
// upper triangle only. lambda must hold m_ entries, linear rows included. Copies of the weights
// are made because sphes takes non-const pointers.
bool NlModel::hessian(const double* x, double objFactor, const double* lambda, double* values) const {
    std::vector<double> y(lambda, lambda + m_), h(hessRow_.size());
    double ow = hasObjective_ ? objFactor : 0.0;
    {
        // Held across the evaluations and sphes together, so another thread cannot move the
        // instance to a different point in between. The library is called directly because
        // constraints() and objective() would try to take this lock again.
        std::lock_guard<std::mutex> guard(aslLock());
        ASL* asl = impl_->asl;
        fint ne = 0;
        // The Hessian is taken at the point of the latest evaluation.
        std::vector<double> c(m_);
        if (m_ > 0) conval(const_cast<double*>(x), c.data(), &ne);
        if (ne == 0 && n_obj > 0) objval(0, const_cast<double*>(x), &ne);
        if (ne != 0) return false;
        sphes(h.data(), -1, n_obj > 0 ? &ow : nullptr, m_ > 0 ? y.data() : nullptr);
    }
    std::copy(h.begin(), h.end(), values);
    return true;
}

// The solver's view: the objective and the nonlinear rows without their
// linear entries, which it holds as linear structure.
int NlModel::evaluate(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* self) {
    const NlModel& model = *static_cast<const NlModel*>(self);
    const Impl& im = *model.impl_;
    const double* x = rq->x;
    const int nlRows = im.numNonlinearRows;
    switch (rq->type) {
        // Values and first derivatives share the code after the switch, which fills whichever
        // result arrays are present.
        case TX_EVALFC:
        case TX_EVALGA:
        case TX_EVALFCGA:
            break;
        case TX_EVALH:
        case TX_EVALH_NO_F: {
            // A missing factor counts as 0, as does a request without the objective. The linear
            // terms removed from the callback need no correction here, since their second
            // derivatives are zero.
            const double sigma = rq->type == TX_EVALH_NO_F || !rq->objFactor ? 0.0 : *rq->objFactor;
            return model.hessian(x, im.nonlinearObj ? sigma : 0.0, rq->lambda, res->hessValues) ? 0
                                                                                              : TX_RC_EVAL_ERROR;
        }
        default:
            return TX_RC_CALLBACK_ERROR;  // no other request is registered
    }
    if (res->objValue && im.nonlinearObj) {
        double f = 0.0;
        if (!model.objective(x, f)) return TX_RC_EVAL_ERROR;
        for (const auto& [j, a] : im.objLinearCb) f -= a * x[j];
        res->objValue[0] = f;
    }
    if (res->conValues && nlRows > 0) {
        // The library evaluates the whole set of m_ rows, so the buffer has that size even though
        // only the leading nonlinear rows are passed on.
        std::vector<double> c(model.m_);
        if (!model.constraints(x, c.data())) return TX_RC_EVAL_ERROR;
        for (int i = 0; i < nlRows; ++i) {
            double v = c[i];
            for (const auto& [j, a] : im.rowLinear[i]) v -= a * x[j];
            res->conValues[i] = v;
        }
    }
    if (res->objGrad && im.nonlinearObj) {
        std::vector<double> g(model.n_);
        if (!model.objGradient(x, g.data())) return TX_RC_EVAL_ERROR;
        // Position k follows cbGradVars, the same list load() registers; reordering one without
        // the other would assign derivatives to the wrong variables.
        for (size_t k = 0; k < im.cbGradVars.size(); ++k) res->objGrad[k] = g[im.cbGradVars[k]];
    }
    if (res->jacValues && !im.cbJacGoff.empty()) {
        std::vector<double> slots(im.jacGoff.size());
        {
            std::lock_guard<std::mutex> guard(aslLock());
            ASL* asl = im.asl;
            fint ne = 0;
            jacval(const_cast<double*>(x), slots.data(), &ne);
            if (ne != 0) return TX_RC_EVAL_ERROR;
        }
        for (size_t k = 0; k < im.cbJacGoff.size(); ++k) res->jacValues[k] = slots[im.cbJacGoff[k]];
    }
    return 0;
}

// Transfers the model into ctx and returns 0, or the first nonzero solver code with error filled.
// Nothing is rolled back on failure, so ctx then keeps what was added before the failing call.
int NlModel::load(TX_context* ctx, std::string& error) const {
    const Impl& im = *impl_;
    const int n = n_, m = m_;
    auto fail = [&](int code, const char* what) {
        error = path_ + ": " + what + " failed with " + std::to_string(code);
        return code;
    };
    int rc;
    if ((rc = TX_add_vars(ctx, n, nullptr))) return fail(rc, "TX_add_vars");
    // Types before bounds: a binary type resets the bounds to [0, 1].
    std::vector<int> types(n, TX_VARTYPE_CONTINUOUS);
    for (int j = 0; j < n; ++j)
        if (integer_[j])
            types[j] = xlo_[j] >= 0.0 && xup_[j] <= 1.0 ? TX_VARTYPE_BINARY : TX_VARTYPE_INTEGER;
    if (numIntegers() > 0 && (rc = TX_set_var_types_all(ctx, types.data()))) return fail(rc, "TX_set_var_types_all");
    if ((rc = TX_set_var_lobnds_all(ctx, xlo_.data()))) return fail(rc, "TX_set_var_lobnds_all");
    if ((rc = TX_set_var_upbnds_all(ctx, xup_.data()))) return fail(rc, "TX_set_var_upbnds_all");
    if (maximise_ && (rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE))) return fail(rc, "TX_set_obj_goal");
    if (m > 0) {
        if ((rc = TX_add_cons(ctx, m, nullptr))) return fail(rc, "TX_add_cons");
        if ((rc = TX_set_con_lobnds_all(ctx, clo_.data()))) return fail(rc, "TX_set_con_lobnds_all");
        if ((rc = TX_set_con_upbnds_all(ctx, cup_.data()))) return fail(rc, "TX_set_con_upbnds_all");
    }
    if (!im.linRows.empty() &&
        (rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(im.linRows.size()), im.linRows.data(),
                                       im.linVars.data(), im.linCoefs.data())))
        return fail(rc, "TX_add_con_linear_struct");
    if (!im.objLinVars.empty() && (rc = TX_add_obj_linear_struct(ctx, static_cast<int>(im.objLinVars.size()),
                                                                 im.objLinVars.data(), im.objLinCoefs.data())))
        return fail(rc, "TX_add_obj_linear_struct");
    // Skipped for a nonlinear objective, whose callback value already contains the constant;
    // adding it here would count it twice.
    if (hasObjective_ && !im.nonlinearObj && im.objConstant != 0.0 &&
        (rc = TX_add_obj_constant(ctx, im.objConstant)))
        return fail(rc, "TX_add_obj_constant");
    // A fully linear model is complete at this point and needs no callback.
    if (!im.nonlinearObj && im.numNonlinearRows == 0) return 0;

    std::vector<int> rows(im.numNonlinearRows);
    // The identity list makes position i in the callback's conValues equal to row i, as evaluate()
    // assumes.
    for (int i = 0; i < im.numNonlinearRows; ++i) rows[i] = i;
    TX_callback* cb = nullptr;
    if ((rc = TX_add_eval_callback(ctx, im.nonlinearObj ? 1 : 0, im.numNonlinearRows, rows.data(), &NlModel::evaluate,
                                   &cb)))
        return fail(rc, "TX_add_eval_callback");
    // The callback gets this object as a raw pointer, so the model must stay alive for as long as
    // ctx may evaluate it.
    if ((rc = TX_set_cb_user_params(ctx, cb, const_cast<NlModel*>(this)))) return fail(rc, "TX_set_cb_user_params");
    if ((rc = TX_set_cb_grad(ctx, cb, static_cast<int>(im.cbGradVars.size()), im.cbGradVars.data(),
                             static_cast<int64_t>(im.cbJacRows.size()), im.cbJacRows.data(), im.cbJacVars.data(),
                             &NlModel::evaluate)))
        return fail(rc, "TX_set_cb_grad");
    if (!hessRow_.empty() && (rc = TX_set_cb_hess(ctx, cb, static_cast<int64_t>(hessRow_.size()), hessRow_.data(),
                                                  hessCol_.data(), &NlModel::evaluate)))
        return fail(rc, "TX_set_cb_hess");
    return 0;
}

// Tests a point against the full model rather than the solver's split view, recording the worst
// relative violations and the first problem found. ok is true exactly when no problem was noted.
NlModel::Check NlModel::check(const double* x, double claimedObjective, double tol) const {
    Check r;
    char buf[160];
    auto note = [&](const std::string& what) {
        // Keeps the first message only, so later problems still raise the violation figures but do
        // not replace the explanation.
        if (r.why.empty()) r.why = what;
    };
    for (int j = 0; j < n_; ++j) {
        if (!std::isfinite(x[j])) {
            std::snprintf(buf, sizeof buf, "x[%d] is not finite", j);
            note(buf);
            continue;
        }
        if (integer_[j]) {
            const double v = std::fabs(x[j] - std::round(x[j]));
            r.intViol = std::max(r.intViol, v);
            if (v > tol) {
                std::snprintf(buf, sizeof buf, "x[%d] = %.9g is not integral", j, x[j]);
                note(buf);
            }
        }
        // Relative for large bounds, absolute for small ones: 1000.5 against an upper bound of
        // 1000 counts as 0.0005. A side without a bound is replaced by 0 below.
        const double lo = (xlo_[j] - x[j]) / std::max(1.0, std::fabs(xlo_[j]));
        const double up = (x[j] - xup_[j]) / std::max(1.0, std::fabs(xup_[j]));
        const double v = std::max({0.0, xlo_[j] > -TX_INFBOUND ? lo : 0.0, xup_[j] < TX_INFBOUND ? up : 0.0});
        r.boundViol = std::max(r.boundViol, v);
        if (v > tol) {
            std::snprintf(buf, sizeof buf, "x[%d] = %.9g is outside [%.9g, %.9g]", j, x[j], xlo_[j], xup_[j]);
            note(buf);
        }
    }
    std::vector<double> c(m_), jac(jacRow_.size()), scale(m_, 1.0);
    if (!constraints(x, c.data()) || !jacobian(x, jac.data())) note("the rows cannot be evaluated at the point");
    // A row's violation is relative to the size of its terms at the point
    // (and of its bound): rows of 1e5-sized terms cannot be held to 1e-6 absolute.
    for (size_t k = 0; k < jac.size(); ++k) {
        const int i = jacRow_[k];
        // Starting from 1, the scale cannot be zero. Terms of 3e5 and -2e5 give 500001, so a row
        // missing its bound by 0.1 has a violation of about 2e-7, unless the bound itself is
        // larger.
        scale[i] += std::fabs(jac[k] * x[jacCol_[k]]);
    }
    for (int i = 0; i < m_; ++i) {
        const double lo = (clo_[i] - c[i]) / std::max(scale[i], std::fabs(clo_[i]));
        const double up = (c[i] - cup_[i]) / std::max(scale[i], std::fabs(cup_[i]));
        const double v = std::max({0.0, clo_[i] > -TX_INFBOUND ? lo : 0.0, cup_[i] < TX_INFBOUND ? up : 0.0});
        r.rowViol = std::max(r.rowViol, v);
        if (v > tol) {
            std::snprintf(buf, sizeof buf, "row %d = %.9g is outside [%.9g, %.9g]", i, c[i], clo_[i], cup_[i]);
            note(buf);
        }
    }
    if (!objective(x, r.objective)) note("the objective cannot be evaluated at the point");
    // Written as a negated <= so that a NaN on either side counts as a mismatch. With an objective
    // of 200 and tol 1e-6, a difference of up to 2e-4 is accepted.
    if (!(std::fabs(r.objective - claimedObjective) <= tol * std::max(1.0, std::fabs(r.objective)))) {
        std::snprintf(buf, sizeof buf, "objective %.10g at the point, %.10g claimed", r.objective, claimedObjective);
        note(buf);
    }
    r.ok = r.why.empty();
    return r;
}

}  // namespace nlfile
