#!/bin/sh
# Every format's program (each format --list gives) of three more test
# photographs, made by the built converter with its default settings, packed
# (the default) and unpacked (--no-pack); the pack tests' case for them
# unpacks the packed ones on the cycle-counting model and compares.
# Usage: more_photos_test.sh ZENTARIL-CONVERT ZENTARIL_TESTS_CORE_PACK
set -eu
convert="$1"
tests="$2"
photos=/usr/local/share/zentaril/more-photos
for p in camera coins motorcycle_left; do
  if [ ! -f "$photos/$p.png" ]; then
    echo "no $photos/$p.png (scripts/deps installs the photographs): skipped"
    exit 77
  fi
done
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
formats="$("$convert" --list formats)"
count=0
for f in $formats; do
  for pack in pack no-pack; do
    "$convert" -q "--$pack" --format "$f" --to prg "$photos/camera.png" "$photos/coins.png" \
      "$photos/motorcycle_left.png" -o "$dir/$pack/$f" > /dev/null
  done
  count=$((count + 3))
done
if [ "$count" -ne 63 ]; then
  echo "the converter lists $((count / 3)) formats, not 21"
  exit 1
fi
made="$(find "$dir" -name '*.prg' | wc -l)"
if [ "$made" -ne $((2 * count)) ]; then
  echo "the converter made $made programs, not $((2 * count))"
  exit 1
fi
PACK_MORE_PROGRAMS="$dir" PACK_MORE_COUNT="$count" "$tests" \
  --gtest_filter='PackPhotos.EveryFormatOfMorePhotosComesBackByteForByte'
