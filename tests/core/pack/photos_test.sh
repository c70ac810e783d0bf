#!/bin/sh
# Photographs' programs made by the built converter with its default
# settings, packed (the default) and unpacked (--no-pack); the pack tests'
# photo cases unpack the packed ones on the cycle-counting model and
# compare.
#   table: the three test photographs' programs of the thirteen formats a
#          stock C64 shows, the programs whose packed sizes and unpacking
#          times the tests hold to their bounds;
#   more:  every format's program (each format --list gives) of three more
#          photographs.
# Usage: photos_test.sh ZENTARIL-CONVERT ZENTARIL_TESTS_CORE_PACK table|more
set -eu
convert="$1"
tests="$2"
case "$3" in
  table)
    photos=/usr/local/share/zentaril/photos
    names="astronaut chelsea coffee"
    formats="hires koala hiresspr koalaspr hiresfli koalafli afli fli ecm hireschars mcchars ecmchars sprites"
    ;;
  more)
    photos=/usr/local/share/zentaril/more-photos
    names="camera coins motorcycle_left"
    formats="$("$convert" --list formats)"
    ;;
  *)
    echo "photos_test.sh: table or more, not $3"
    exit 2
    ;;
esac
files=""
for p in $names; do
  if [ ! -f "$photos/$p.png" ]; then
    echo "no $photos/$p.png (scripts/deps installs the photographs): skipped"
    exit 77
  fi
  files="$files $photos/$p.png"
done
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
count=0
for f in $formats; do
  for pack in pack no-pack; do
    # shellcheck disable=SC2086 # the photographs' paths hold no spaces
    "$convert" -q "--$pack" --format "$f" --to prg $files -o "$dir/$pack/$f" > /dev/null
  done
  count=$((count + 3))
done
want=39
[ "$3" = more ] && want=63
if [ "$count" -ne "$want" ]; then
  echo "$((count / 3)) formats, not $((want / 3))"
  exit 1
fi
made="$(find "$dir" -name '*.prg' | wc -l)"
if [ "$made" -ne $((2 * count)) ]; then
  echo "the converter made $made programs, not $((2 * count))"
  exit 1
fi
if [ "$3" = table ]; then
  PACK_PROGRAMS="$dir" "$tests" --gtest_filter='PackPhotos.ExportedProgramsComeBackByteForByte'
else
  PACK_MORE_PROGRAMS="$dir" PACK_MORE_COUNT="$count" "$tests" \
    --gtest_filter='PackPhotos.EveryFormatOfMorePhotosComesBackByteForByte'
fi
