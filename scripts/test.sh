#!/usr/bin/env bash
# Sets up, builds the cpu flavour and runs the whole default test suite.
# In CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset=cpu
[ "${CI:-}" = true ] && preset=ci-cpu
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
