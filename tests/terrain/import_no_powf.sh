#!/bin/sh
# Fails if a binary given imports powf from a shared library, or an archive
# given (a static library of ours) calls it. NM names the nm to use.
nm=${NM:-nm}
status=0
for file in "$@"; do
  case $file in
    *.a) symbols=$("$nm" --undefined-only "$file") ;;
    *) symbols=$("$nm" -D --undefined-only "$file") ;;
  esac || { echo "cannot read the symbols of $file" >&2; exit 1; }
  if printf '%s\n' "$symbols" | grep -Eq '[[:space:]]powf(@|$)'; then
    echo "$file calls the C library's powf" >&2
    status=1
  fi
done
exit $status
