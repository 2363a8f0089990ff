// The simplex side of the branch-and-bound's work clock: an event handler on
// the LP model of a node sub-solve that counts every simplex event as one unit
// of work, moves the task's targeted stamp by counted iterations and stops the
// LP solve when the machine stops.
#pragma once

#include <ClpEventHandler.hpp>

#include "bnb/tarvex_task.h"

namespace tarvex {

class EventHandler : public ClpEventHandler {
public:
    EventHandler(TarvexTask::DynamicData* data, double* work);

    // 0 stops the LP solve, -1 lets it go on.
    int event(Event which) override;
    ~EventHandler() override;
    // Clp keeps a clone: it carries both fields.
    ClpEventHandler* clone() const override;

private:
    TarvexTask::DynamicData* data_;
    double* work_;
};

}  // namespace tarvex
