#!/bin/sh
# Configures and builds the whole tree into build/ (binaries in build/bin, libraries in build/lib), with
# CMAKE_BUILD_PARALLEL_LEVEL jobs (default: one a processor).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo}
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
