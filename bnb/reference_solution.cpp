// The reference solutions of debug runs: a known solution read from a file,
// against which every generated cut is checked.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bnb/global_data.h"

namespace tarvex {

namespace {

std::ifstream openReference(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("Unable to open file \"" + path + "\".");
    return in;
}

size_t variableCount(const TX_context* ctx) { return static_cast<size_t>(ctx->app_n > 0 ? ctx->app_n : 0); }

}  // namespace

std::shared_ptr<Solution> MachineGlobalData::read_reference_solution_miplib(const std::string& path) {
    std::ifstream in = openReference(path);
    const size_t n = variableCount(context);
    // A later variable of the same name takes the name over.
    std::unordered_map<std::string, int64_t> index;
    for (size_t j = 0; j < n; ++j)
        if (context->varNames && context->varNames[j]) index[context->varNames[j]] = static_cast<int64_t>(j);
    std::vector<double> values(n, 0.0);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("=obj= ", 0) == 0) continue;
        std::istringstream fields(line);
        std::string name;
        double value = 0.0;
        if (!(fields >> name >> value)) continue;
        // Names the problem does not have are left out.
        const auto found = index.find(name);
        if (found != index.end()) values[static_cast<size_t>(found->second)] = value;
    }
    return std::make_shared<Solution>(context, values.data(), "DBG");
}

std::shared_ptr<Solution> MachineGlobalData::read_reference_solution(const std::string& path) {
    std::ifstream in = openReference(path);
    std::vector<double> values(variableCount(context), 0.0);
    std::string word;
    for (int k = 0; k < 3; ++k) in >> word;
    for (double& value : values) {
        if (!(in >> word >> value)) break;
    }
    return std::make_shared<Solution>(context, values.data(), "DBG");
}

}  // namespace tarvex
