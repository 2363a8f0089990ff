/*
 * Checks how the wrappers choose between the built-in loops, the platform BLAS and a library
 * loaded at run time. The fixture's prepare() stores the options and runs loadBlasLibrary, which
 * updates the effective option, the usable flag and the function table in the context; blasPathFor
 * and the wrappers then go by that state. FakeLibrary reads call counters inside the loaded test
 * libraries, which proves where a call arrived. A separate test checks how serial regions and
 * thread settings act on the platform library's thread count.
 */
#include <cblas.h>

#include <string>
#include <vector>

#include "blas_test_util.h"
#include "core/memory.h"
#include "linalg/blas.h"
#include "platform/dynlib.h"

namespace {

using blastest::captured;

// The fake library's call counter, reached through its own handle (the loader
// shares one instance per path).
class FakeLibrary {
public:
    explicit FakeLibrary(const char* path) : handle_(platform::dynOpen(path)) {
        calls_ = reinterpret_cast<long (*)(const char*)>(platform::dynSymbol(handle_, "fake_blas_calls"));
        reset_ = reinterpret_cast<void (*)()>(platform::dynSymbol(handle_, "fake_blas_reset"));
    }
    ~FakeLibrary() { platform::dynClose(handle_); }
    // Must be checked before calls() or reset(), which call through these pointers without a test
    // of their own.
    bool ok() const { return calls_ && reset_; }
    // Without a name it returns the total over the routines.
    long calls(const char* routine = nullptr) const { return calls_(routine); }
    void reset() const { reset_(); }

private:
    // The two function pointers lead into this library, so they can be used only while the handle
    // is open.
    void* handle_;
    long (*calls_)(const char*) = nullptr;
    void (*reset_)() = nullptr;
};

class BlasLibrary : public blastest::ContextFixture {
protected:
    // What a solve does before its algorithms run.
    void prepare(int blasoption, const char* libraryPath) {
        ctx->options.blasoption = blasoption;
        // A null path keeps the stored name and the flag, which is how a test plays a second
        // solve. An empty string is stored like any other name.
        if (libraryPath) {
            freePointer(&ctx->options.blasoptionlib);
            ctx->options.blasoptionlib = duplicateString(ctx, libraryPath);
            ctx->blasLibraryUsable = 0;  // what setting blasoptionlib does
        }
        // -1 stands for the platform here. The value is passed by address because the load may
        // change it: 2 without a usable library becomes 0.
        ctx->effectiveBlas = blasoption == -1 ? 1 : blasoption;
        loadBlasLibrary(ctx, &ctx->effectiveBlas, ctx->options.blasoptionlib, &ctx->blasLibraryUsable,
                        &ctx->blasFunctions);
    }

    // Calls every wrapper once on small valid data.
    void callEveryWrapper() {
        // The same array serves as full, packed and band matrix. Read as 2 by 2 it starts 4, 1, 1,
        // 1, so the diagonal has no zero and both solves are defined. Later calls work on changed
        // vectors, which does no harm as only the calls are counted.
        double x[4] = {1, 2, 3, 4}, y[4] = {1, 1, 1, 1}, a[16] = {4, 1, 1, 1, 1, 4, 1, 1, 1, 1, 4, 1, 1, 1, 1, 4};
        double c[16] = {};
        const int32_t two = 2, one = 1;
        const double alpha = 1.0, beta = 0.5;
        blasDaxpy(ctx, 2, 1.0, x, 1, y, 1);
        blasDcopy(ctx, 2, x, 1, y, 1);
        blasDdot(ctx, 2, x, 1, y, 1);
        blasDnrm2(ctx, 2, x, 1);
        blasDscal(ctx, 2, 2.0, x, 1);
        blasDswap(ctx, 2, x, 1, y, 1);
        blasIdamax(ctx, 3, x, 1);
        blasDgemvRef(ctx, 1, &two, &two, &alpha, a, &two, x, &one, &beta, y, &one);
        blasDtpsv(ctx, 1, 1, 2, &two, a, x, &one);
        blasDtrmv(ctx, 1, 1, 2, &two, a, &two, x, &one);
        blasDger(ctx, &two, &two, &alpha, x, &one, y, &one, c, &two);
        blasDspmv(ctx, 1, &two, &alpha, a, x, &one, &beta, y, &one);
        blasDsbmv(ctx, 1, &two, &one, &alpha, a, &two, x, &one, &beta, y, &one);
        blasDgemm(ctx, 1, 1, &two, &two, &two, &alpha, a, &two, a, &two, &beta, c, &two);
        blasDtrmm(ctx, 1, 1, 1, 2, &two, &two, &alpha, a, &two, c, &two);
        blasDtrsm(ctx, 1, 1, 1, 2, &two, &two, &alpha, a, &two, c, &two);
        blasDsyrk(ctx, 1, 1, &two, &two, &alpha, a, &two, &beta, c, &two);
    }
};

// The routines that callEveryWrapper reaches, apart from idamax. Each is called once there, so the
// total must be 16.
const char* const kWrapperRoutines[] = {"daxpy", "dcopy", "ddot",  "dnrm2", "dscal", "dswap", "dgemv", "dtpsv",
                                        "dtrmv", "dger",  "dspmv", "dsbmv", "dgemm", "dtrmm", "dtrsm", "dsyrk"};

TEST_F(BlasLibrary, LibraryWithoutIdamaxServesEveryOtherWrapperSilently) {
    FakeLibrary fake(FAKE_BLAS_NO_IDAMAX);
    ASSERT_TRUE(fake.ok());
    // The counters belong to the shared library instance, so counts from earlier use in this
    // process have to be cleared.
    fake.reset();
    prepare(2, FAKE_BLAS_NO_IDAMAX);
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(ctx->effectiveBlas, 2);
    ASSERT_NE(ctx->blasFunctions, nullptr);
    EXPECT_EQ(ctx->blasFunctions->idamax, nullptr);

    callEveryWrapper();
    for (const char* r : kWrapperRoutines) EXPECT_EQ(fake.calls(r), 1) << r;
    EXPECT_EQ(fake.calls(), 16) << "blasIdamax and nothing else stays built-in";

    // Results come from the library: a copy through it is still a copy.
    const double src[3] = {1, 2, 3};
    double dst[3] = {};
    blasDcopy(ctx, 3, src, 1, dst, -1);
    EXPECT_EQ(std::vector<double>(dst, dst + 3), (std::vector<double>{3, 2, 1}));

    // A routine the table lacks runs the built-in loop.
    ctx->blasFunctions->dscal = nullptr;
    double x[2] = {1, 2};
    blasDscal(ctx, 2, 3.0, x, 1);
    EXPECT_EQ(x[1], 6.0);
    EXPECT_EQ(fake.calls("dscal"), 1);
}

TEST_F(BlasLibrary, MissingRoutineWarnsAndDebugTraces) {
    ctx->options.debug = 2;
    prepare(2, FAKE_BLAS_NO_DASUM);
    const std::string lib = FAKE_BLAS_NO_DASUM;
    // The full text is compared, so the order counts too: the trace of the load, the failed
    // lookup, then the warning. One missing routine does not discard the library, and the
    // effective option stays 2.
    EXPECT_EQ(captured(), "--- Debug: dynamically loading library '" + lib + "'\n" + "--- Debug: loaded '" + lib +
                              "'\n" + "--- Debug: failed to find 'TX_dasum' in '" + lib + "'\n" +
                              "WARNING: Failed to load all BLAS functions in library '" + lib + "'.\n" +
                              "         Missing BLAS functions will use Tarvex internal BLAS.\n");
    EXPECT_EQ(ctx->effectiveBlas, 2);
    EXPECT_EQ(blasPathFor(ctx, BlasRoutine::kDgemm), BlasPath::kLibrary);
}

TEST_F(BlasLibrary, FallbacksOfThePreparation) {
    struct FallbackCase {
        int blasoption;
        const char* library;  // stored in blasoptionlib when not null
        const char* expected;
        int effective;
        // Whether a function table must exist afterwards. A failed request for a library leaves
        // one with no routines in it, while the other options leave none.
        bool table;
    };
    const FallbackCase cases[] = {
        {2, nullptr,
         "WARNING: Option blasoption=2 but blasoptionlib not specified.\n"
         "         Changing blasoption to 0.\n",
         0, true},
        {2, "",
         "WARNING: Option blasoption=2 but blasoptionlib not specified.\n"
         "         Changing blasoption to 0.\n",
         0, true},
        {2, "/nonexistent/libnothing.so",
         "WARNING: Failed to load BLAS library '/nonexistent/libnothing.so'.\n"
         "         Changing blasoption to 0.\n",
         0, true},
        {4, nullptr,
         "WARNING: Apple Accelerate not available on this platform (blasoption=4).\n"
         "         Changing blasoption to 1.\n",
         1, false},
        {3, nullptr, "", 3, false},
        {0, nullptr, "", 0, false},
        {-1, nullptr, "", 1, false},
    };
    for (const auto& c : cases) {
        // Starts each row with a new context. The flag left by the row before would make the load
        // skip its work, and no message would appear.
        TXR_free(&ctx);
        SetUp();
        prepare(c.blasoption, c.library);
        EXPECT_EQ(captured(), c.expected) << "blasoption " << c.blasoption;
        EXPECT_EQ(ctx->effectiveBlas, c.effective) << "blasoption " << c.blasoption;
        // Set even when the load failed: the flag says that the preparation is done, not that a
        // library was found.
        EXPECT_EQ(ctx->blasLibraryUsable, 1u);
        ASSERT_EQ(ctx->blasFunctions != nullptr, c.table) << "blasoption " << c.blasoption;
        if (c.table) {
            EXPECT_EQ(ctx->blasFunctions->module, nullptr);
            EXPECT_EQ(ctx->blasFunctions->dcopy, nullptr);
        }
        // Where the wrappers go now.
        const BlasPath now = c.effective == 1 ? BlasPath::kPlatform : BlasPath::kBuiltin;
        EXPECT_EQ(blasPathFor(ctx, BlasRoutine::kDdot), now) << "blasoption " << c.blasoption;
        EXPECT_EQ(blasPathFor(ctx, BlasRoutine::kDscal), now) << "blasoption " << c.blasoption;
        // The run's option resolution sets the effective value from blasoption
        // again: 4 sends all but the scalings to the platform, and 2 with a
        // table lacking its routines keeps the built-in loops.
        ctx->effectiveBlas = c.blasoption == -1 ? 1 : c.blasoption;
        const bool platform = ctx->effectiveBlas == 1 || ctx->effectiveBlas == 4;
        EXPECT_EQ(blasPathFor(ctx, BlasRoutine::kDdot), platform ? BlasPath::kPlatform : BlasPath::kBuiltin)
            << "blasoption " << c.blasoption;
        EXPECT_EQ(blasPathFor(ctx, BlasRoutine::kDscal),
                  ctx->effectiveBlas == 1 ? BlasPath::kPlatform : BlasPath::kBuiltin)
            << "blasoption " << c.blasoption;
    }
}

TEST_F(BlasLibrary, DebugTraceOfAFailedLoad) {
    ctx->options.debug = 2;
    prepare(2, "/nonexistent/libnothing.so");
    const std::string text = captured();
    // rfind from position 0 tests that the text starts this way. The rest of that line is the
    // system loader's own message, so only a part of it is looked for below.
    EXPECT_EQ(text.rfind("--- Debug: dynamically loading library '/nonexistent/libnothing.so'\n"
                         "--- Debug: GetLastError() = ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("libnothing.so: cannot open shared object file"), std::string::npos) << text;
    EXPECT_NE(text.find("WARNING: Failed to load BLAS library '/nonexistent/libnothing.so'.\n"), std::string::npos);
}

TEST_F(BlasLibrary, LaterSolvesLoadNothingUntilTheLibraryNameChanges) {
    FakeLibrary first(FAKE_BLAS_NO_IDAMAX);
    FakeLibrary second(FAKE_BLAS_NO_DASUM);
    ASSERT_TRUE(first.ok() && second.ok());
    first.reset();
    second.reset();
    double x[2] = {1, 2};

    prepare(2, FAKE_BLAS_NO_IDAMAX);
    // Kept to show that the second preparation leaves the table in place and does not build
    // another.
    BlasFunctionTable* table = ctx->blasFunctions;
    captured().clear();
    prepare(2, nullptr);  // a second solve: prepared already
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(ctx->blasFunctions, table);
    blasDdot(ctx, 2, x, 1, x, 1);
    EXPECT_EQ(first.calls("ddot"), 1);

    // Setting blasoptionlib clears the flag: the next solve swaps libraries.
    prepare(2, FAKE_BLAS_NO_DASUM);
    blasDdot(ctx, 2, x, 1, x, 1);
    // The old library's count has to stay at 1, which shows that the table now leads to the second
    // one.
    EXPECT_EQ(first.calls("ddot"), 1);
    EXPECT_EQ(second.calls("ddot"), 1);

    // Changing blasoption alone switches between the platform and the library at once.
    ctx->effectiveBlas = 1;
    blasDdot(ctx, 2, x, 1, x, 1);
    EXPECT_EQ(second.calls("ddot"), 1);

    // A name set after the last solve: freeing the context still releases the
    // library and the table (the sanitizer build checks the table).
    freePointer(&ctx->options.blasoptionlib);
    ctx->options.blasoptionlib = duplicateString(ctx, FAKE_BLAS_NO_IDAMAX);
    ctx->blasLibraryUsable = 0;
}

TEST(BlasThreads, SerialRegionsDropThePlatformPoolToOneThread) {
    // The thread count is shared by the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const int before = openblas_get_num_threads();
    setPlatformBlasThreads(3);
    EXPECT_EQ(openblas_get_num_threads(), 3);
    {
        PlatformBlasSerialRegion outer;
        EXPECT_EQ(openblas_get_num_threads(), 1);
        {
            PlatformBlasSerialRegion inner;
            // The request must wait: closing the inner region still leaves 1, and only the end of
            // the outer one brings the count to 2, not back to 3.
            setPlatformBlasThreads(2);  // applied when the last region closes
            EXPECT_EQ(openblas_get_num_threads(), 1);
        }
        EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 2);
    setPlatformBlasThreads(0);  // keeps the count
    EXPECT_EQ(openblas_get_num_threads(), 2);
    setPlatformBlasThreads(before);
}

}  // namespace
