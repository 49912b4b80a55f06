// SPDX-License-Identifier: MIT
// resgen INPUT_DIR OUTPUT_CPP FUNCTION_NAME
// Writes the C++ source of a resource table holding every file of INPUT_DIR.
#include <fstream>
#include <iostream>

#include "pack.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: resgen INPUT_DIR OUTPUT_CPP FUNCTION_NAME\n";
        return 2;
    }
    auto files = hottelune::resgen::pack_directory(argv[1]);
    if (!files) {
        std::cerr << "resgen: " << files.error() << '\n';
        return 1;
    }
    const std::string source = hottelune::resgen::table_source(files.value(), argv[3]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
        std::cerr << "resgen: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
