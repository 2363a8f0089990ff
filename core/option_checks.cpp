/*
 * Checks and adjusts the options in a context, driven by ParamTable for single values and by fixed
 * rules for combinations. The slot accessors return references into an options block, so a reset
 * writes straight into the stored setting. validateOptions corrects those stored values, while
 * checkOptionConflicts works mainly on the effective values in the context, which must be filled
 * in before it is called. Its rules run in sequence on shared references, so a later rule sees
 * what an earlier one changed. Corrections are reported through printMessage and nothing is
 * returned, except that time limits are lowered silently.
 */
#include "core/option_checks.h"

#include <cmath>
#include <cstring>

#include "core/options.h"
#include "core/print.h"
#include "core/services.h"
#include "core/vector_kernels.h"

namespace {

void warnIllegal(TX_context* ctx) { printMessage(ctx, "WARNING:  Detected an illegal value for a user option.\n"); }

// The slot is a reference to the stored option, so the message has to be printed before the
// assignment; afterwards the old value would be gone.
void resetInt(TX_context* ctx, const ParamRecord& rec, int32_t& slot, int32_t fallback) {
    warnIllegal(ctx);
    printMessage(ctx, "          Changing '%s' from %d to %d.\n", rec.name, slot, fallback);
    slot = fallback;
}

void resetDouble(TX_context* ctx, const ParamRecord& rec, double& slot, double fallback) {
    warnIllegal(ctx);
    printMessage(ctx, "          Changing '%s' from %g to %g.\n", rec.name, slot, fallback);
    slot = fallback;
}

void validateInt(TX_context* ctx, const ParamRecord& rec) {
    int32_t& value = paramIntSlot(ctx->options, rec);
    const int32_t fallback = paramDefaultInt(rec);
    // Since value refers to the slot, the maximum test below sees the fallback after a reset here.
    // With a range of 0 to 10 and a default of 5, a setting of -3 becomes 5 and then passes the
    // second test, giving one warning.
    if ((rec.boundFlags & kBoundMin) && value < rec.intMin) resetInt(ctx, rec, value, fallback);
    if ((rec.boundFlags & kBoundMax) && value > rec.intMax) resetInt(ctx, rec, value, fallback);
}

// A value that is not a number is never usable: it fails the first bound that
// applies, or stands alone when none does.
void validateDouble(TX_context* ctx, const ParamRecord& rec) {
    double& value = paramDoubleSlot(ctx->options, rec);
    const double fallback = paramDefaultDouble(ctx, rec);
    const bool hasMin = (rec.boundFlags & kBoundMin) != 0;
    const bool hasMax = (rec.boundFlags & kBoundMax) != 0;
    // Comparisons with a NaN are false, so the bound tests alone would let it through; hence the
    // explicit isnan. After a reset the next tests read the fallback, not the NaN.
    if (hasMin && (std::isnan(value) || value < rec.doubleMin)) resetDouble(ctx, rec, value, fallback);
    if (hasMax && (std::isnan(value) || value > rec.doubleMax)) resetDouble(ctx, rec, value, fallback);
    if (!hasMin && !hasMax && std::isnan(value)) resetDouble(ctx, rec, value, fallback);
}

void validateEnum(TX_context* ctx, const ParamRecord& rec) {
    int32_t& value = paramIntSlot(ctx->options, rec);
    // An enumerated option has no range to test: a value between two listed ones is still illegal
    // unless it has its own entry.
    if (!findParamValue(rec, value)) resetInt(ctx, rec, value, paramDefaultInt(rec));
}

void capTime(double& limit, double cap) {
    if (cap < limit) limit = cap;
}

// The slot accessors take a mutable block; the printed block is only read.
OptionsBlock& readable(const OptionsBlock& block) { return const_cast<OptionsBlock&>(block); }

// The four multistart settings that do nothing while multistart is off.
constexpr int32_t kMultistartOnlyIds[] = {TX_PARAM_MSMAXSOLVES, TX_PARAM_MSMAXBNDRANGE, TX_PARAM_MSSTARTPTRANGE,
                                          TX_PARAM_MS_SEED};

// Compares doubles exactly, unlike the printed listing, which allows a tiny tolerance. Every type
// other than double is read as an integer, so a string option must not be passed in.
bool differsFromDefault(const TX_context* ctx, const ParamRecord& rec) {
    if (rec.type == kParamDouble) return paramDoubleSlot(readable(ctx->options), rec) != paramDefaultDouble(ctx, rec);
    return paramIntSlot(readable(ctx->options), rec) != paramDefaultInt(rec);
}

}  // namespace

void validateOptions(TX_context* ctx) {
    for (const ParamRecord& rec : ParamTable) {
        switch (rec.type) {
            case kParamInt: validateInt(ctx, rec); break;
            case kParamDouble: validateDouble(ctx, rec); break;
            case kParamEnum: validateEnum(ctx, rec); break;
            case kParamString: break;
        }
    }
    OptionsBlock& o = ctx->options;
    // The caps come after the loop so that an illegal limit is back at its default before it can
    // lower another. The smallest value wins whatever the order: with maxtime_cpu 500 and caps of
    // 300, 400 and 100, the limit goes to 300, stays there, then ends at 100.
    capTime(o.maxtime_cpu, o.ma_maxtime_cpu);
    capTime(o.maxtime_cpu, o.tuner_maxtime_cpu);
    capTime(o.maxtime_cpu, o.ms_maxtime_cpu);
    capTime(o.maxtime_real, o.ma_maxtime_real);
    capTime(o.maxtime_real, o.tuner_maxtime_real);
    capTime(o.maxtime_real, o.ms_maxtime_real);
}

void printNonDefaultOptions(TX_context* ctx, const OptionsBlock& block) {
    OptionsBlock& b = readable(block);
    for (const ParamRecord& rec : ParamTable) {
        switch (rec.type) {
            case kParamInt:
            case kParamEnum: {
                const int32_t value = paramIntSlot(b, rec);
                if (value != paramDefaultInt(rec)) printMessage(ctx, "%-24s %d\n", rec.name, value);
                break;
            }
            case kParamDouble: {
                const double value = paramDoubleSlot(b, rec);
                // The tolerance is 2 to the power -52, the spacing of doubles just above 1, so a
                // difference of rounding size does not list the option as changed.
                if (!relNearlyEqual(value, paramDefaultDouble(ctx, rec), 0x1p-52))
                    printMessage(ctx, "%-24s %g\n", rec.name, value);
                break;
            }
            case kParamString: {
                const char* text = paramStringSlot(b, rec);
                // Either pointer may be null, so both are tested before strcmp. A text without a
                // default is listed, a cleared option that has a default is listed as None, and
                // nothing is printed when both are null.
                if (text && (!rec.stringDefault || std::strcmp(text, rec.stringDefault) != 0))
                    printMessage(ctx, "%-24s %s\n", rec.name, text);
                else if (!text && rec.stringDefault)
                    printMessage(ctx, "%-24s None\n", rec.name);
                break;
            }
        }
    }
}

void checkOptionConflicts(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    // These are references, not copies: assigning to alg, hess or linsolver changes the context at
    // once.
    int32_t& alg = ctx->effectiveAlgorithm;
    int32_t& hess = ctx->effectiveHessopt;
    int32_t& linsolver = ctx->effectiveLinsolver;
    const ModelGradientFacts model = modelGradientFacts(ctx);

    if (o.eval_fcga == 1 && hess == TX_HESSOPT_PRODUCT_FINDIFF) {
        printMessage(ctx, "WARNING: Option hessopt=%d not valid when eval_fcga=%d.\n", TX_HESSOPT_PRODUCT_FINDIFF, 1);
        printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", TX_HESSOPT_LBFGS);
        hess = TX_HESSOPT_LBFGS;
    }
    if (linsolver == 9) {
        printMessage(ctx, "WARNING: Option linsolver=%d is only available for the Apple Silicon platform MacOS 13+.\n",
                     9);
        printMessage(ctx, "         Changing to linsolver=%d.\n", 0);
        linsolver = 0;
    }
    // This has to precede the product Hessian rule below. With alg 3 and a product Hessian, alg
    // becomes 1 and hess becomes LBFGS, so the later rule finds nothing to change; if hess were
    // left alone, that rule would move alg on to 2.
    if (model.numL2norms > 0) {
        if (alg == 3 || alg == 4) {
            printMessage(ctx, "WARNING: This model has L2 norm (e.g. conic) structure.\n");
            printMessage(ctx, "         Switching to Interior/Direct algorithm.\n");
            alg = 1;
        }
        if (hess == TX_HESSOPT_PRODUCT_FINDIFF || hess == TX_HESSOPT_PRODUCT) {
            printMessage(ctx, "WARNING: Option hessopt=%d not valid for model with L2 norm structure.\n", hess);
            printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", TX_HESSOPT_LBFGS);
            hess = TX_HESSOPT_LBFGS;
        }
    }
    const bool productHessian = hess == TX_HESSOPT_PRODUCT_FINDIFF || hess == TX_HESSOPT_PRODUCT;
    // Here the Hessian choice is kept and the algorithm gives way: 1 becomes 2, and 4 becomes 3.
    // Algorithms 2 and 3 already accept product Hessians and stay as they are.
    if (alg == 1 && productHessian) {
        printMessage(ctx, "WARNING: Option hessopt=%d not valid for Interior/Direct algorithm.\n", hess);
        printMessage(ctx, "         Switching to Interior/CG algorithm.\n");
        alg = 2;
    } else if (alg == 4 && productHessian) {
        printMessage(ctx, "WARNING: Option hessopt=%d not valid for Active-Set/SQP algorithm.\n", hess);
        printMessage(ctx, "         Switching to Active-Set/CG algorithm.\n");
        alg = 3;
    }
    // Tests alg after the switches above, so a run moved from 4 to 3 is still covered, and one
    // moved to 1 for L2 norms is not.
    if (alg == 3 || alg == 4) {
        if (o.linsolver_ooc > 0) {
            printMessage(ctx, "WARNING: Option linsolver_ooc=%d not valid for Active-Set algorithms.\n",
                         o.linsolver_ooc);
            printMessage(ctx, "         Setting linsolver_ooc=%d.\n", 0);
            // Clearing the stored option also keeps the general linsolver_ooc warning further down
            // from being printed for the same setting.
            o.linsolver_ooc = 0;
        }
        if (ctx->effectiveBarFeasible != 0)
            printMessage(ctx, "WARNING: Option bar_feasible not valid for Active-Set algorithms.\n");
        if (linsolver == 7 || linsolver == 8 || linsolver == 9) {
            printMessage(ctx, "WARNING: Option linsolver=%d not available for Active-Set algorithms.\n", linsolver);
            printMessage(ctx, "         Switching to linsolver=AUTO.\n");
            linsolver = 0;
        }
    }
    // This and the next test only warn; the settings keep their values. A linsolver of 0 also
    // counts as not 6, so the warning appears for an automatic choice too.
    if (o.linsolver_inexact > 0 && linsolver != 6)
        printMessage(ctx, "WARNING: Option linsolver_inexact=%d is not active for linsolver=%d.\n",
                     o.linsolver_inexact, linsolver);
    if (o.linsolver_ooc > 0 && linsolver != 6)
        printMessage(ctx, "WARNING: Option linsolver_ooc=%d is not active for linsolver=%d.\n", o.linsolver_ooc,
                     linsolver);

    const int32_t barFeasible = ctx->effectiveBarFeasible;
    if (model.findiffOnly && (alg == 1 || alg == 2) && (barFeasible == 1 || barFeasible == 3)) {
        printMessage(ctx, "WARNING: Option bar_feasible=%d not guaranteed when using finite difference gradients.\n",
                     barFeasible);
        printMessage(ctx, "         Use exact gradients to ensure feasibility stays satisfied.\n");
    }
    if (model.centralDiffs && ctx->effectiveHonorbnds == 1) {
        printMessage(ctx, "WARNING: Option honorbnds not guaranteed when using central difference gradients.\n");
        printMessage(ctx, "         Use exact gradients or forward differences to ensure feasibility.\n");
    }
    // Only the finite-difference product is replaced; TX_HESSOPT_PRODUCT stays. An algorithm
    // switch made earlier is not undone: alg 1 with this hessopt has already become 2 and remains
    // 2 with LBFGS.
    if (model.findiffOnly && hess == TX_HESSOPT_PRODUCT_FINDIFF) {
        printMessage(ctx, "WARNING: Option hessopt=%d not valid when using finite difference gradients.\n",
                     TX_HESSOPT_PRODUCT_FINDIFF);
        printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", TX_HESSOPT_LBFGS);
        hess = TX_HESSOPT_LBFGS;
    }
    if (model.findiffOnly && o.derivcheck == 1) {
        printMessage(ctx, "WARNING: Unable to perform a derivative check when using finite difference gradients.\n");
        printMessage(ctx, "         No derivative check will be performed.\n");
        // Written to the stored options rather than to an effective value, so the setting stays
        // off in the context after this call.
        o.derivcheck = 0;
    }

    if (o.outlev == 0 && o.debug == 1) {
        printMessage(ctx, "WARNING: Option debug=%d not valid when outlev=%d (debugging turned off).\n", 1, 0);
        o.debug = 0;
    }
    if (o.ms_enable == 0) {
        for (int32_t id : kMultistartOnlyIds) {
            const ParamRecord* rec = findParamById(nullptr, id);
            // An id without a table row is skipped. The options are only reported, not reset, so
            // they keep their values if multistart is turned on later.
            if (rec && differsFromDefault(ctx, *rec))
                printMessage(ctx, "WARNING: Option %s was set, but option ms_enable='no'.\n", rec->name);
        }
    }
    // Only a bar_penaltycons of 0 is raised; any other value is taken as a deliberate choice and
    // kept. For example, bar_feasible 3 with bar_penaltycons 0 gives 2, while a setting of 1 stays
    // 1.
    if ((alg == 1 || alg == 2) && (barFeasible == 2 || barFeasible == 3) && ctx->effectiveBarPenaltycons == 0) {
        printMessage(ctx, "WARNING: Option bar_feasible=%d requires bar_penaltycons=%d (all).\n", barFeasible, 2);
        printMessage(ctx, "         Changing bar_penaltycons to %d.\n", 2);
        ctx->effectiveBarPenaltycons = 2;
    }
}

void checkMipGomory(TX_context* ctx, int problemIsLinear) {
    if (problemIsLinear) return;
    OptionsBlock& o = ctx->options;
    // The cuts give way, not the root algorithm: mip_rootalg 3 with mip_gomory 2 keeps the 3 and
    // sets mip_gomory to 0. Values of mip_rootalg outside 2 to 4 leave the cuts untouched.
    if ((o.mip_rootalg == 2 || o.mip_rootalg == 3 || o.mip_rootalg == 4) && o.mip_gomory >= 1) {
        printMessage(ctx, "WARNING: For MINLP, option mip_gomory=%d requires mip_rootalg=%d.\n", o.mip_gomory, 1);
        printMessage(ctx, "         Changing mip_gomory to %d.\n", 0);
        o.mip_gomory = 0;
    }
}
