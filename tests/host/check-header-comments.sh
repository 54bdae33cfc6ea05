#!/bin/sh
# Every exported declaration of the interface header comes right after a comment of its own.
set -eu
awk '/^TARVI_API/ && prev !~ /\*\/[ \t]*$/ { print FILENAME ":" NR ": no comment: " $0; bad = 1 }
     { prev = $0 }
     END { exit bad }' "$1"
echo "every exported declaration has its comment"
