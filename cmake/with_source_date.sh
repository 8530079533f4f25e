#!/bin/sh
# Link launcher (cmake/KeloReproducible.cmake): runs the link with
# SOURCE_DATE_EPOCH from the build's time file, which GNU ld writes as the
# PE time stamp instead of the current time.
#   with_source_date.sh <time file> <link command>...
f=$1
shift
if [ -s "$f" ]; then
  SOURCE_DATE_EPOCH=$(cat "$f")
  export SOURCE_DATE_EPOCH
fi
exec "$@"
