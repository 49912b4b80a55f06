// SPDX-License-Identifier: MIT
// hottelune-service: the Hottelune service; without a relay, the local stand-in used in development
// and tests.
#include "program.hpp"

int main(int argc, char** argv) { return hottelune::service::run_service({argv + 1, argv + argc}); }
