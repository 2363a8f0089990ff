// Reference solution files of debug runs are not read in this build: a debug
// option that names one ends the solve with this message rather than running
// without the checks the developer asked for.
#include <stdexcept>

#include "bnb/global_data.h"

namespace tarvex {

namespace {

[[noreturn]] void notAvailable(const std::string& path) {
    throw std::runtime_error("Reading the reference solution file \"" + path + "\" is not available in this build.");
}

}  // namespace

std::shared_ptr<Solution> MachineGlobalData::read_reference_solution_miplib(const std::string& path) {
    notAvailable(path);
}

std::shared_ptr<Solution> MachineGlobalData::read_reference_solution(const std::string& path) { notAvailable(path); }

}  // namespace tarvex
