#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# the program, the tools and the man page; the installed program gives the
# same four tables as the build-tree one; the page renders without a warning.
#
# Usage: install_check.sh BUILD_DIR [DCCA_EXECUTABLE]
# Exits 77 (skipped) when man or groff is missing (Debian: man-db, groff-base);
# mandoc's lint runs too where mandoc is installed.
set -uo pipefail

build=${1:?usage: install_check.sh BUILD_DIR [DCCA_EXECUTABLE]}
built_dcca=${2:-$build/dcca}

for tool in man groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "skip: $tool is not installed (Debian packages man-db, groff-base)"
    exit 77
  fi
done

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL cmake --install $build"
  echo "0 passed, 1 failed"
  exit 1
fi

page=$prefix/share/man/man1/dcca.1
check "bin/dcca is an executable file" test -f "$prefix/bin/dcca" -a -x "$prefix/bin/dcca"
check "bin/dcca-plot is an executable file" test -f "$prefix/bin/dcca-plot" -a -x "$prefix/bin/dcca-plot"
check "share/man/man1/dcca.1 is a readable file" test -f "$page" -a -r "$page"
check "the man page is not executable" test ! -x "$page"
if [ -e "$prefix/bin/dcca-null" ]; then
  check "bin/dcca-null is an executable file" test -f "$prefix/bin/dcca-null" -a -x "$prefix/bin/dcca-null"
fi

# A pair of series of 300 values, not a multiple of anything the scales use.
awk 'BEGIN { for (i = 1; i <= 300; i++) {
         u = ((i * 7919) % 1009) / 1009 - 0.5; v = ((i * 104729) % 997) / 997 - 0.5
         printf "%.9f\n", u > "'"$tmp"'/x.txt"
         printf "%.9f %s", 0.6 * u + 0.8 * v, (i % 5 ? "" : "\n") > "'"$tmp"'/y.txt" } }'

run_dialogue() { # run_dialogue EXE OUTDIR
  mkdir -p "$2"
  printf '%s\n' "$tmp/x.txt" "$tmp/y.txt" "$2/dfa1.txt" "$2/dfa2.txt" "$2/dcca.txt" "$2/rho.txt" |
    "$1" >"$2/stdout" 2>"$2/stderr"
}
check "the installed dcca completes the piped dialogue" run_dialogue "$prefix/bin/dcca" "$tmp/installed"
check "the build-tree dcca completes the piped dialogue" run_dialogue "$built_dcca" "$tmp/built"
for f in dfa1 dfa2 dcca rho; do
  check "$f.txt is not empty" test -s "$tmp/installed/$f.txt"
  check "$f.txt is the same from both programs" cmp -s "$tmp/installed/$f.txt" "$tmp/built/$f.txt"
done
check "the same prompts from both programs" cmp -s "$tmp/installed/stdout" "$tmp/built/stdout"
check "no message on standard error" test ! -s "$tmp/installed/stderr"

# The options, once the program has them: --help lists --version.
help_ok() { timeout 20 "$prefix/bin/dcca" --help </dev/null >"$tmp/help" 2>/dev/null; }
if help_ok && grep -q -e '--version' "$tmp/help"; then
  version_ok() {
    timeout 20 "$prefix/bin/dcca" --version </dev/null >"$tmp/version" 2>"$tmp/version.err" &&
      [ "$(wc -l <"$tmp/version")" -eq 1 ] && grep -q '^dcca ' "$tmp/version" && [ ! -s "$tmp/version.err" ]
  }
  check "--version exits 0 with one line 'dcca ...'" version_ok
  same_version() { "$built_dcca" --version </dev/null 2>/dev/null | cmp -s - "$tmp/version"; }
  check "--version is the same from both programs" same_version
else
  echo "note: dcca --help does not list --version; the version check is left out"
fi

# The page: man-db through groff at 80 columns, and groff with every warning.
render_ok() {
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err"
  local rc=$?
  cat "$tmp/man.err"
  [ $rc -eq 0 ] && [ ! -s "$tmp/man.err" ]
}
check "man -l renders the page with nothing on standard error" render_ok
lint_ok() {
  LC_ALL=C.UTF-8 groff -mandoc -ww -z "$page" 2>"$tmp/groff.err"
  local rc=$?
  cat "$tmp/groff.err"
  [ $rc -eq 0 ] && [ ! -s "$tmp/groff.err" ]
}
check "groff -mandoc -ww -z gives no warning" lint_ok
# mandoc's linter, where it is installed (Debian: mandoc), at warning level:
# its style notes include pages not installed on this machine.
if command -v mandoc >/dev/null; then
  check "mandoc -T lint -W warning gives no warning" mandoc -T lint -W warning "$page"
else
  echo "note: mandoc is not installed; its lint is left out"
fi
check "the page is ASCII" sh -c '! LC_ALL=C grep -q "[^[:print:][:space:]]" "$1"' sh "$page"
check "the rendered page has NAME and SYNOPSIS" sh -c \
  'grep -q "^NAME" "$1" && grep -q "^SYNOPSIS" "$1" && grep -q "dcca --version" "$1"' sh "$tmp/page.txt"
check "the rendered page is at most 80 columns wide" sh -c \
  '[ "$(LC_ALL=C.UTF-8 wc -L <"$1")" -le 80 ]' sh "$tmp/page.txt"
# Every prompt of the dialogue appears in the page, as a line of its own,
# exactly as the program writes it.
prompts_ok() {
  local line ok=0
  sed 's/^ *//' "$tmp/page.txt" >"$tmp/page-lines.txt"
  [ -s "$tmp/built/stdout" ] || return 1
  while IFS= read -r line; do
    grep -qxF -e "$line" "$tmp/page-lines.txt" || {
      echo "not in the page: $line"
      ok=1
    }
  done <"$tmp/built/stdout"
  return $ok
}
check "the page shows the program's prompts word for word" prompts_ok
# Every long option the help lists is documented.
if [ -s "$tmp/help" ]; then
  options_ok() {
    local opt ok=0
    for opt in $(grep -o -e '--[a-z][a-z-]*' "$tmp/help" | sort -u); do
      grep -q -e "$opt" "$tmp/page.txt" || {
        echo "not in the page: $opt"
        ok=1
      }
    done
    return $ok
  }
  check "the page documents every long option of --help" options_ok
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
