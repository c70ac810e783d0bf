#!/bin/sh
# The test photographs' programs of the thirteen formats a stock C64 shows,
# made by the built converter with its default settings, packed (the
# default) and unpacked (--no-pack); the pack tests' photo case unpacks the
# packed ones on the cycle-counting model and compares.
# Usage: photos_test.sh ZENTARIL-CONVERT ZENTARIL_TESTS_CORE_PACK
set -eu
convert="$1"
tests="$2"
photos=/usr/local/share/zentaril/photos
for p in astronaut chelsea coffee; do
  if [ ! -f "$photos/$p.png" ]; then
    echo "no $photos/$p.png (scripts/deps installs the photographs): skipped"
    exit 77
  fi
done
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
for f in hires koala hiresspr koalaspr hiresfli koalafli afli fli ecm hireschars mcchars \
         ecmchars sprites; do
  for pack in pack no-pack; do
    "$convert" -q "--$pack" --format "$f" --to prg "$photos/astronaut.png" "$photos/chelsea.png" \
      "$photos/coffee.png" -o "$dir/$pack/$f" > /dev/null
  done
done
count="$(find "$dir" -name '*.prg' | wc -l)"
if [ "$count" -ne 78 ]; then
  echo "the converter made $count programs, not 78"
  exit 1
fi
PACK_PROGRAMS="$dir" "$tests" --gtest_filter='PackPhotos.*'
