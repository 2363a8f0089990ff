// MPS files through the public C API: synthetic LPs of 1e5 and 1e6 nonzeros
// written with TX_write_mps_file and read back with TX_load_mps_file (MB/s,
// and the time per nonzero at 1e6 against 1e5, which should stay within 1.5
// times), and, when the shared data folder is there, nw04 (26 MB unpacked)
// read by Tarvex and by CoinUtils' CoinMpsIO, the peer (Tarvex should stay
// within 3 times its time).
#include <benchmark/benchmark.h>
#include <coin/CoinMpsIO.hpp>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "public_data.h"
#include "tarvex.h"

namespace {

// One run's figures, keyed by run name in gRuns: the benchmarks fill them and printSummary reads
// them once all have finished. The huge starting time lets std::min take the first measured pass
// without a special case, and zero nonzeros means that no per-nonzero figure applies.
struct Timing {
    double seconds = 1e300;  // fastest run
    double megabytes = 0.0;
    int64_t nonzeros = 0;
};
// A std::map keeps references valid while other keys are inserted, so a benchmark can hold its
// entry for the whole run. It also lists the summary sorted by name.
std::map<std::string, Timing> gRuns;

std::string gFolder;  // scratch folder of this run

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Megabytes here are 1e6 bytes. A file whose size can't be read counts as 0, so the rate becomes 0
// and nothing is thrown.
double megabytesOf(const std::string& path) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    return error ? 0.0 : static_cast<double>(bytes) / 1e6;
}

// An LP of n columns with five entries each over n / 4 rows, all of one
// deterministic pattern, bounds and objective of every kind the writer knows.
void buildSynthetic(TX_context_ptr ctx, int64_t nonzeros) {
    // Five entries per column: 100000 nonzeros give 20000 columns and 5000 rows, 1000000 give
    // 200000 and 50000. A count that is no multiple of 5 is rounded down.
    const int n = static_cast<int>(nonzeros / 5);
    const int m = std::max(1, n / 4);
    TX_add_vars(ctx, n, nullptr);
    TX_add_cons(ctx, m, nullptr);
    std::vector<int> cons, vars, objVars;
    std::vector<double> coefs, objCoefs, lo(static_cast<size_t>(m)), up(static_cast<size_t>(m));
    // The fixed seed makes each build of a given size produce the same model, so timings from
    // different runs compare the same content.
    uint64_t state = 12345;
    auto next = [&state] {
        // The unsigned product wraps modulo 2^64, which is well defined. The shift drops the low
        // 33 bits, which are the least random ones in such a generator, and leaves a 31-bit value.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < 5; ++k) {
            cons.push_back(static_cast<int>(next() % static_cast<uint64_t>(m)));
            vars.push_back(j);
            // Coefficients run from 1.00 to 10.99 in steps of 0.01, so none is zero; the objective
            // coefficients below are whole numbers from -100 to 99.
            coefs.push_back(1.0 + static_cast<double>(next() % 1000) / 100.0);
        }
        objVars.push_back(j);
        objCoefs.push_back(static_cast<double>(next() % 200) - 100.0);
    }
    // The remainder of i by 3 picks the kind of row: row 0 has only an upper bound (100), row 1
    // only a lower bound (1), and row 2 is a range from 1 to 102.
    for (int i = 0; i < m; ++i) {
        lo[static_cast<size_t>(i)] = i % 3 == 0 ? -TX_INFBOUND : 1.0;
        up[static_cast<size_t>(i)] = i % 3 == 1 ? TX_INFBOUND : 100.0 + i % 7;
    }
    TX_set_con_lobnds_all(ctx, lo.data());
    TX_set_con_upbnds_all(ctx, up.data());
    // Every third column gets an upper bound of 50; the others keep the bounds they were created
    // with.
    for (int j = 0; j < n; j += 3) TX_set_var_upbnd(ctx, j, 50.0);
    TX_add_con_linear_struct(ctx, static_cast<int64_t>(cons.size()), cons.data(), vars.data(), coefs.data());
    TX_add_obj_linear_struct(ctx, n, objVars.data(), objCoefs.data());
}

void BM_WriteSynthetic(benchmark::State& state) {
    const int64_t nonzeros = state.range(0);
    const std::string name = "synthetic_" + std::to_string(nonzeros) + ".mps";
    TX_context_ptr ctx = nullptr;
    TX_new(&ctx);
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    // The write call below gets a bare file name, so this setting is what places the file in the
    // scratch folder, where megabytesOf and BM_ReadSynthetic look for it.
    TX_set_char_param(ctx, TX_PARAM_OUTDIR, (gFolder + "/").c_str());
    // The model is built once, before the loop, so its cost stays out of the write times.
    buildSynthetic(ctx, nonzeros);
    Timing& t = gRuns["write " + std::to_string(nonzeros)];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (TX_write_mps_file(ctx, name.c_str()) != 0) state.SkipWithError("the file was not written");
        t.seconds = std::min(t.seconds, secondsSince(start));
    }
    t.megabytes = megabytesOf(gFolder + "/" + name);
    t.nonzeros = nonzeros;
    state.counters["MB/s"] = t.megabytes / t.seconds;
    TX_free(&ctx);
}

// Reads a file into a new context; the fastest run is kept under key.
void readTarvex(benchmark::State& state, const std::string& key, const std::string& path, int64_t nonzeros) {
    Timing& t = gRuns[key];
    for (auto _ : state) {
        TX_context_ptr ctx = nullptr;
        TX_new(&ctx);
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        const auto start = std::chrono::steady_clock::now();
        const int status = TX_load_mps_file(ctx, path.c_str());
        t.seconds = std::min(t.seconds, secondsSince(start));
        TX_free(&ctx);
        // Success is the code TX_MPS_READ here, unlike the write call, which reports it as 0.
        if (status != TX_MPS_READ) state.SkipWithError("the file was not read");
    }
    t.megabytes = megabytesOf(path);
    t.nonzeros = nonzeros;
    state.counters["MB/s"] = t.megabytes / t.seconds;
}

void BM_ReadSynthetic(benchmark::State& state) {
    const int64_t nonzeros = state.range(0);
    // The path repeats the name built in BM_WriteSynthetic, so the write of the same size must
    // have run first. The key has to match the one printSummary looks up.
    readTarvex(state, "read " + std::to_string(nonzeros),
               gFolder + "/synthetic_" + std::to_string(nonzeros) + ".mps", nonzeros);
}

// Unpacks on the first call only; the second nw04 benchmark finds the file in the scratch folder.
// Both readers thus get the same bytes, and unpacking is never inside a timed section.
std::string unpackedNw04() {
    const std::string path = gFolder + "/nw04.mps";
    if (!std::filesystem::exists(path)) gunzipTo(publicDataFile("miplib3", "nw04"), path);
    return path;
}

// The nonzero count is passed as 0, which leaves the last column of the summary blank for this
// run.
void BM_ReadNw04(benchmark::State& state) { readTarvex(state, "nw04 tarvex", unpackedNw04(), 0); }

void BM_ReadNw04Peer(benchmark::State& state) {
    const std::string path = unpackedNw04();
    Timing& t = gRuns["nw04 CoinMpsIO"];
    for (auto _ : state) {
        // A new reader for each pass, made before the clock starts, mirrors the new context per
        // pass in readTarvex.
        CoinMpsIO peer;
        peer.messageHandler()->setLogLevel(0);
        const auto start = std::chrono::steady_clock::now();
        const int errors = peer.readMps(path.c_str(), "");
        t.seconds = std::min(t.seconds, secondsSince(start));
        if (errors != 0) state.SkipWithError("the peer did not read the file");
    }
    t.megabytes = megabytesOf(path);
    state.counters["MB/s"] = t.megabytes / t.seconds;
}

void printSummary() {
    std::printf("\n%-16s %10s %10s %10s %14s\n", "run", "MB", "time [ms]", "MB/s", "ns / nonzero");
    for (const auto& [name, t] : gRuns) {
        std::printf("%-16s %10.1f %10.1f %10.1f", name.c_str(), t.megabytes, 1e3 * t.seconds, t.megabytes / t.seconds);
        if (t.nonzeros > 0) std::printf(" %14.1f", 1e9 * t.seconds / static_cast<double>(t.nonzeros));
        std::printf("\n");
    }
    // Divides by the nonzero count, so it is meant for the synthetic runs only, which always set
    // one.
    auto perNonzero = [](const Timing& t) { return t.seconds / static_cast<double>(t.nonzeros); };
    for (const char* kind : {"read", "write"}) {
        // Lookups use find because indexing would insert an empty entry. If a command-line filter
        // left out one of the two sizes, the ratio is skipped.
        const auto small = gRuns.find(std::string(kind) + " 100000");
        const auto large = gRuns.find(std::string(kind) + " 1000000");
        if (small != gRuns.end() && large != gRuns.end())
            std::printf("%s: time per nonzero at 1e6 / at 1e5 = %.2f (at most 1.5 expected)\n", kind,
                        perNonzero(large->second) / perNonzero(small->second));
    }
    // Fastest pass against fastest pass: 0.30 s against 0.10 s would print 3.00, just at the
    // expected limit.
    const auto ours = gRuns.find("nw04 tarvex");
    const auto peer = gRuns.find("nw04 CoinMpsIO");
    if (ours != gRuns.end() && peer != gRuns.end())
        std::printf("nw04: Tarvex / CoinMpsIO = %.2f (at most 3 expected)\n", ours->second.seconds / peer->second.seconds);
    else
        std::printf("(no shared data folder at %s: nw04 not read)\n", TX_PUBLIC_DATA_DIR);
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tx_bench_mps_XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and
    // gFolder can be set only afterwards.
    if (!mkdtemp(pattern.data())) return 1;
    gFolder = pattern;
    for (int64_t nonzeros : {100000, 1000000}) {
        // Each size is written before it is read.
        benchmark::RegisterBenchmark(("write/" + std::to_string(nonzeros)).c_str(), BM_WriteSynthetic)
            ->Arg(nonzeros)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("read/" + std::to_string(nonzeros)).c_str(), BM_ReadSynthetic)
            ->Arg(nonzeros)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    // Registered only when the shared data is there, since unpackedNw04 needs the packed file.
    if (publicDataPresent()) {
        benchmark::RegisterBenchmark("nw04/tarvex", BM_ReadNw04)->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("nw04/CoinMpsIO", BM_ReadNw04Peer)->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    // Initialize takes the library's own flags out of argv, so whatever is left afterwards is
    // unknown and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    // With an error code, remove_all doesn't throw, so a failed clean-up leaves the exit status at
    // 0.
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return 0;
}
