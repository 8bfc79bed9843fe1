#!/usr/bin/env bash
# Rebuilds the synthetic ICC test profiles tests/data/icc/gen-*.icc with Little CMS 2
# (liblcms2-dev). The profiles are committed; tests never run this. A rerun changes only the
# creation date and the profile ID in each header.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../tests/data/icc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/make_test_profiles" "$here/make_test_profiles.c" -llcms2 -lm
"$work/make_test_profiles" "$out"
