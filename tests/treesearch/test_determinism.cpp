// A run's results depend on the machine's width only: a synthetic task tree
// whose shape and posts depend on what each task reads from its start stamp,
// with random sleeps, counted work that moves targets, predecessors and
// offsets 1 to 4, gives the same trace, passes and final stamp data at every
// team size and in every run. Tasks that read timing-dependent data make the
// comparison fail, which shows that it would catch a leak of timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "machine_fixture.h"

namespace {

using fixture::TestMachine;
using treesearch::AbstractTask;
using Data = treesearch::AbstractMachineGlobalData::AbstractTimeStampData;

enum class Control { kNone, kClock, kNextStamp };

uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void sleep_up_to(int microseconds) {
    thread_local std::mt19937 rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, microseconds)(rng)));
}

struct Totals : Data {
    using Data::Data;
    double sum = 0.0;
    int64_t count = 0;
    int64_t maximum = -1;
};

using Point = fixture::KeyedSolution;

class SynthMachine : public TestMachine {
public:
    SynthMachine(const treesearch::MachineParameters& p, Control control);
    std::unique_ptr<Data> create_time_stamp_data() override {
        return std::make_unique<Totals>(this, parameters_.threads == 1 ? 1 : parameters_.tasks_per_time_stamp);
    }
    void merge_time_stamp_data() override {
        const auto& from = static_cast<const Totals&>(get_time_stamp_data());
        auto& into = static_cast<Totals&>(get_next_time_stamp_data());
        into.sum += from.sum;
        into.count += from.count;
        into.maximum = std::max(into.maximum, from.maximum);
    }
    // A stop decided at a pass on the merged data, as a node limit is: once the
    // total count reaches `halt_count` no task starts.
    void print_progress() override {
        TestMachine::print_progress();
        if (halt_count >= 0 && static_cast<const Totals&>(get_time_stamp_data()).count >= halt_count)
            no_more_starts_ = true;
    }
    int64_t halt_count = -1;
    // What a task must not read: the next stamp while other tasks change it.
    int64_t peek_next_stamp() {
        return locked([this] {
            const Data& next = get_next_time_stamp_data();
            return next.running_targeting * 31 + next.capacity * 7 + next.started;
        });
    }
    const Control control;
};

class SynthTask : public AbstractTask {
public:
    SynthTask(SynthMachine* machine, uint64_t seed, int depth) : AbstractTask(machine), seed_(seed), depth_(depth) {}

    int64_t get_targeted_time_stamp_offset() const override { return 1 + static_cast<int64_t>(seed_ % 4); }
    std::vector<double> get_priority() const override {
        if (seed_ % 3 == 0) return {static_cast<double>(seed_ % 5)};
        return {};
    }
    std::string get_restart_record(const treesearch::TaskDynamicData&) const override {
        std::string record = "S";
        record += std::to_string(seed_ % 1000);
        return record;
    }

    void process() override {
        auto& machine = static_cast<SynthMachine&>(*machine_);
        sleep_up_to(500);
        const auto& start = static_cast<const Totals&>(*machine.get_task_dynamic_data(*this).time_stamp_data);
        const int64_t position = machine.get_task_position(*this);
        uint64_t mix = seed_ ^ bits(start.sum) ^ static_cast<uint64_t>(start.count) * 0x100000001b3ull;
        if (const auto best = start.solution_pool->get_best())
            mix ^= static_cast<uint64_t>(static_cast<const Point&>(*best).key) << 17;
        if (machine.control == Control::kClock)
            mix ^= static_cast<uint64_t>(machine.get_elapsed_seconds() * 1e5);
        else if (machine.control == Control::kNextStamp)
            mix ^= static_cast<uint64_t>(machine.peek_next_stamp());
        mix = mix64(mix);

        // Counted work: every fourth unit moves the target one stamp on.
        const int units = static_cast<int>(mix % 12);
        for (int unit = 0; unit < units; ++unit) {
            // As a sub-solve does: a stopped machine ends the work early.
            if (machine.is_stopped()) break;
            if (unit % 4 == 3) {
                sleep_up_to(100);
                machine.change_targeted_time_stamp(*this, 1);
            }
        }

        if (depth_ < 4) {
            const int children = static_cast<int>((mix >> 8) % 3);
            for (int k = 0; k < children; ++k) add(mix64(seed_ * 31 + k));
            if ((mix >> 20) % 4 == 0) {
                // A group: the third waits for the first two.
                auto a = make(mix64(seed_ + 101));
                auto b = make(mix64(seed_ + 102));
                auto c = make(mix64(seed_ + 103));
                c->add_predecessor(*a);
                c->add_predecessor(*b);
                machine.add_task(this, std::move(c));
                machine.add_task(this, std::move(a));
                machine.add_task(this, std::move(b));
            }
        }

        const double value = std::sqrt(static_cast<double>(position) + 2.0) / static_cast<double>(1 + mix % 7);
        const int64_t weight = position * 3 + static_cast<int64_t>(mix % 5);
        const int64_t mark = static_cast<int64_t>((mix >> 32) % 1000);
        machine.apply_to_time_stamp_data(*this, [value, weight, mark, position](Data& data) {
            auto& totals = static_cast<Totals&>(data);
            totals.sum += value;
            totals.count += weight;
            totals.maximum = std::max(totals.maximum, mark);
            totals.solution_pool->add(std::make_shared<Point>(value - std::floor(value), position));
        });
    }

private:
    std::unique_ptr<SynthTask> make(uint64_t seed) {
        return std::make_unique<SynthTask>(static_cast<SynthMachine*>(machine_), seed, depth_ + 1);
    }
    void add(uint64_t seed) { machine_->add_task(this, make(seed)); }

    uint64_t seed_;
    int depth_;
};

SynthMachine::SynthMachine(const treesearch::MachineParameters& p, Control c) : TestMachine(p), control(c) {
    for (uint64_t seed : {11u, 12u, 13u, 14u}) add_task(nullptr, std::make_unique<SynthTask>(this, mix64(seed), 0));
}

// Everything a run decides, without its times and worker numbers.
struct Outcome {
    std::vector<std::vector<std::string>> tasks;  // without START, END, THREAD
    std::vector<std::string> changes;             // without START
    std::vector<int64_t> passes;
    uint64_t sum_bits = 0;
    int64_t count = 0;
    int64_t maximum = 0;
    std::vector<std::pair<uint64_t, int64_t>> pool;
    int32_t result = -1;

    bool operator==(const Outcome&) const = default;
};

Outcome run_once(int64_t width, int64_t team, Control control, const fixture::TempDir& dir, int run,
                 int64_t halt_count = -1) {
    const std::string prefix = dir.prefix("run" + std::to_string(run));
    Outcome out;
    {
        SynthMachine machine({2 * width, std::numeric_limits<double>::infinity(), width, prefix}, control);
        machine.halt_count = halt_count;
        out.result = machine.run(team);
        const auto& final = static_cast<const Totals&>(machine.get_time_stamp_data());
        out.sum_bits = bits(final.sum);
        out.count = final.count;
        out.maximum = final.maximum;
        for (const auto& s : *final.solution_pool) {
            const auto& p = static_cast<const Point&>(*s);
            out.pool.emplace_back(bits(p.objective), p.key);
        }
        out.passes = machine.passes;
    }
    for (auto row : fixture::read_rows(prefix + "_tasks.csv")) {
        if (row.size() == 10) row.erase(row.begin() + 2, row.begin() + 5);
        out.tasks.push_back(row);
    }
    for (const auto& row : fixture::read_rows(prefix + "_time_stamp_changes.csv")) out.changes.push_back(row.at(0));
    return out;
}

class Determinism : public testing::TestWithParam<int64_t> {};

TEST_P(Determinism, EveryTeamSizeAndRunGivesTheSameOutcome) {
    const int64_t width = GetParam();
    fixture::TempDir dir;
    const Outcome reference = run_once(width, 1, Control::kNone, dir, 0);
    ASSERT_EQ(reference.result, 0);
    ASSERT_GT(reference.tasks.size(), 40u) << "a tree worth the name";
    ASSERT_EQ(reference.pool.size(), 10u);
    bool spread = false;  // some stamp started more than one task
    for (size_t row = 2; row < reference.tasks.size(); ++row)
        spread = spread || reference.tasks[row][2] == reference.tasks[row - 1][2];
    EXPECT_TRUE(spread);
    int run = 1;
    for (int64_t team : {1, 2, 4, 8, 16}) {
        if (team > width) break;
        for (int k = 0; k < 20; ++k) {
            const Outcome again = run_once(width, team, Control::kNone, dir, run++);
            ASSERT_TRUE(again == reference) << "width " << width << ", team " << team << ", run " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Determinism, testing::Values(2, 4, 8, 16));

// A stop on the merged data ends the run in the middle of the tree, while
// tasks that target later stamps still run (none do with one worker): they
// finish undisturbed, so the outcome is the same at every team size.
TEST(Determinism, AStopDecidedOnTheMergedDataIsTheSameAtEveryTeamSize) {
    fixture::TempDir dir;
    const Outcome full = run_once(16, 1, Control::kNone, dir, 0);
    const int64_t halt = full.count / 3;
    const Outcome reference = run_once(16, 1, Control::kNone, dir, 1, halt);
    ASSERT_EQ(reference.result, 0);
    ASSERT_LT(reference.tasks.size(), full.tasks.size()) << "the stop came before the end";
    int run = 2;
    for (int64_t team : {2, 4, 8, 16})
        for (int k = 0; k < 10; ++k) {
            const Outcome again = run_once(16, team, Control::kNone, dir, run++, halt);
            ASSERT_TRUE(again == reference) << "team " << team << ", run " << k;
        }
}

TEST(Determinism, TasksThatReadTimingMakeTheComparisonFail) {
    for (Control control : {Control::kClock, Control::kNextStamp}) {
        fixture::TempDir dir;
        const Outcome first = run_once(4, 4, control, dir, 0);
        bool differed = false;
        for (int k = 1; k <= 20 && !differed; ++k) differed = !(run_once(4, 4, control, dir, k) == first);
        EXPECT_TRUE(differed) << (control == Control::kClock ? "clock" : "next stamp");
    }
}

TEST(Determinism, OneWorkerIsTheSequentialPath) {
    fixture::TempDir dir;
    const Outcome reference = run_once(1, 1, Control::kNone, dir, 0);
    for (size_t row = 1; row < reference.tasks.size(); ++row) {
        // POSITION, TIME_STAMP, TARGETED_TIME_STAMP after the cut
        EXPECT_EQ(reference.tasks[row][2], reference.tasks[row][1]);
        EXPECT_EQ(std::stoll(reference.tasks[row][3]), std::stoll(reference.tasks[row][2]) + 1);
    }
    EXPECT_TRUE(run_once(1, 1, Control::kNone, dir, 1) == reference);
}

}  // namespace
