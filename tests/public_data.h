// The public LP and MIP instances of the shared data folder (Netlib and
// MIPLIB 3, gzipped MPS with their optimal values). Tests that use them skip
// when the folder is absent.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef TX_PUBLIC_DATA_DIR
#error "TX_PUBLIC_DATA_DIR must name the shared data folder"
#endif

inline std::string publicDataSet(const std::string& set) { return std::string(TX_PUBLIC_DATA_DIR) + "/" + set; }

inline bool publicDataPresent() { return std::filesystem::is_directory(TX_PUBLIC_DATA_DIR); }

// The instance names of a set ("netlib", "miplib3"), sorted; empty without the folder.
inline std::vector<std::string> publicDataNames(const std::string& set) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(publicDataSet(set), error)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".mps.gz";
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string publicDataFile(const std::string& set, const std::string& name) {
    return publicDataSet(set) + "/" + name + ".mps.gz";
}

// Optimal objective values by instance name, from the set's OPTIMA.tsv.
inline std::map<std::string, double> publicDataOptima(const std::string& set) {
    std::map<std::string, double> optima;
    std::ifstream in(publicDataSet(set) + "/OPTIMA.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, value;
        if (!(fields >> name >> value) || name == "name") continue;
        optima[name] = std::stod(value);
    }
    return optima;
}

// Unpacks a gzip file; false when it cannot be read or written.
inline bool gunzipTo(const std::string& from, const std::string& to) {
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in) return false;
    std::ofstream out(to, std::ios::binary);
    char buffer[1 << 16];
    int got;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0) out.write(buffer, got);
    const bool ok = got == 0 && static_cast<bool>(out);
    gzclose(in);
    return ok;
}
