#!/bin/sh
# Rewrites the recorded results of the wand tone-mapping engines (tests/data/golden/wand_real_city.txt)
# from the engines as they are now. Run it only after a deliberate change of their results, and look at
# the difference before committing it.
#
# Usage: tools/regenerate_wand_golden.sh [build folder, default build/asan]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/asan}
cmake --build "$build" --target transform_wand_test
NVT_TEST_DATA="$root/tests/data" NVT_WRITE_WAND_GOLDEN="$root/tests/data/golden/wand_real_city.txt" \
  "$build/tests/transform_wand_test" --gtest_filter='Wand.MatchesRecordedValues'
