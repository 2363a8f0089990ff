#include "core/options.h"

#include <initializer_list>

#include "core/memory.h"

double feastolAbsDefault(const TX_context* ctx) { return ctx->roleMipSubsolve ? 1e-6 : 1e-3; }

void freeOptionStrings(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    for (char** s : {&o.blasoptionlib, &o.cplexlibname, &o.xpresslibname, &o.tuner_optionsfile, &o.outname,
                     &o.outdir, &o.out_csvname, &o.out_jsonname, &o.debugoptionsname})
        freePointer(s);
}

void resetOptionsToDefaults(TX_context* ctx) {
    freeOptionStrings(ctx);
    setListedOptionDefaults(ctx->options);
    ctx->options.feastol_abs = feastolAbsDefault(ctx);
}
