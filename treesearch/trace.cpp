// The task trace files: one row per started task and one per stamp pass, for
// drawing a run as a timeline.
#include <fstream>
#include <stdexcept>
#include <string>

#include "treesearch/machine.h"

namespace treesearch {

namespace {

std::ofstream openTraceFile(const std::string& name) {
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    if (!file) throw std::runtime_error("Unable to open file \"" + name + "\".");
    return file;
}

}  // namespace

void AbstractMachineGlobalData::write_trace_files() {
    {
        std::ofstream tasks = openTraceFile(parameters_.trace_prefix + "_tasks.csv");
        tasks << "TASK;POSITION;START;END;THREAD;TIME_STAMP;TARGETED_TIME_STAMP;NODE_ID;FATHER_NODE_ID;EXTRA\n";
        for (const TaskTraceEntry& e : task_trace_) {
            tasks << e.task << ';' << e.position << ';' << e.start << ';' << e.end << ';' << e.thread << ';'
                  << e.time_stamp << ';' << e.targeted_time_stamp << ';' << e.node_id << ';' << e.father_node_id
                  << ';' << e.extra << '\n';
        }
    }
    std::ofstream changes = openTraceFile(parameters_.trace_prefix + "_time_stamp_changes.csv");
    changes << "TIME_STAMP;START\n";
    for (const TimeStampChange& c : time_stamp_changes_) changes << c.time_stamp << ';' << c.start << '\n';
}

}  // namespace treesearch
