#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# the program, the tools and their helper modules, the man pages; the
# installed program gives the same four tables as the build-tree one; the
# installed tools find their modules and the dcca beside them; every page
# names this version, renders without a warning, and its SEE ALSO pages are
# installed too.
#
# Usage: install_check.sh BUILD_DIR [DCCA_EXECUTABLE [VERSION]]
# VERSION defaults to the project version in BUILD_DIR's CMake cache.
# Exits 77 (skipped) when man or groff is missing (Debian: man-db, groff-base);
# mandoc's lint runs too where mandoc is installed.
set -uo pipefail

build=${1:?usage: install_check.sh BUILD_DIR [DCCA_EXECUTABLE [VERSION]]}
built_dcca=${2:-$build/dcca}
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}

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

man1=$prefix/share/man/man1
pages=(dcca dcca-plot dcca-null dcca-mf dcca-matrix)
for exe in dcca dcca-plot dcca-null dcca-mf dcca-matrix; do
  check "bin/$exe is an executable file" test -f "$prefix/bin/$exe" -a -x "$prefix/bin/$exe"
done
for module in dcca_tools dcca_null_runs dcca_fit dcca_spectrum dcca_matrix_plot; do
  check "share/dcca/$module.py is a readable file" test -f "$prefix/share/dcca/$module.py" -a -r "$prefix/share/dcca/$module.py"
done
for p in "${pages[@]}"; do
  check "share/man/man1/$p.1 is a readable file, not executable" test -f "$man1/$p.1" -a -r "$man1/$p.1" -a ! -x "$man1/$p.1"
done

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

# The installed tools: they load their modules from share/dcca, and
# dcca-null runs the dcca beside it, not one found on PATH. The decoy on
# PATH fails and leaves a mark.
mkdir -p "$tmp/decoy" "$tmp/away"
printf '#!/bin/sh\ntouch "%s/decoy-ran"\nexit 1\n' "$tmp" >"$tmp/decoy/dcca"
chmod +x "$tmp/decoy/dcca"
help_tool() { "$prefix/bin/$1" --help >"$tmp/$1.help" 2>&1 && grep -q "^usage: $1" "$tmp/$1.help"; }
for tool in "dcca-plot numpy matplotlib" "dcca-null numpy" "dcca-mf numpy matplotlib" "dcca-matrix numpy"; do
  set -- $tool
  name=$1
  shift
  # The tools load their modules before they parse options.
  if /usr/bin/python3 -c "import $(echo "$@" | tr ' ' ',')" 2>/dev/null; then
    check "the installed $name --help exits 0 with its usage" help_tool "$name"
  else
    echo "note: /usr/bin/python3 lacks one of: $*; the installed $name is not run"
  fi
done
if /usr/bin/python3 -c 'import numpy, matplotlib' 2>/dev/null; then
  # the fits through share/dcca/dcca_fit.py, the module's fit installed for the tools
  plot_fits() {
    (cd "$tmp/away" && "$prefix/bin/dcca-plot" "$tmp"/installed/{dfa1,dfa2,dcca,rho}.txt \
      --fit 4:20 --fit 20: -o fig.png >plot.out) && test -s "$tmp/away/fig.png" &&
      [ "$(grep -c -E '^(DFA1|DFA2|DCCA) (4:20|20:) (alpha|lambda) = ' "$tmp/away/plot.out")" -eq 6 ]
  }
  check "the installed dcca-plot fits two ranges with share/dcca/dcca_fit.py" plot_fits
  # the spectra through share/dcca/dcca_spectrum.py, on a table of two q
  mf_fits() {
    awk 'BEGIN { for (n = 4; n <= 64; n *= 2) printf "%d %.6f %.6f\n", n, n ^ 0.75, n ^ 0.5 }' \
      >"$tmp/away/q.txt"
    (cd "$tmp/away" && "$prefix/bin/dcca-mf" q.txt q.txt q.txt --q=-1,1 -o mf.png >mf.out) &&
      test -s "$tmp/away/mf.png" && [ "$(grep -c -E '^(DFA1|DFA2|DCCA) width ' "$tmp/away/mf.out")" -eq 3 ]
  }
  check "the installed dcca-mf fits its spectra with share/dcca/dcca_spectrum.py" mf_fits
fi
if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  null_beside() {
    (cd "$tmp/away" && PATH="$tmp/decoy:/usr/bin:/bin" "$prefix/bin/dcca-null" "$tmp/x.txt" \
      "$tmp/y.txt" -k 3 -o band.txt) && test -s "$tmp/away/band.txt" && test ! -e "$tmp/decoy-ran"
  }
  check "the installed dcca-null runs the dcca beside it, not the one on PATH" null_beside
else
  echo "note: /usr/bin/python3 lacks numpy; the installed dcca-null is not run"
fi

# The installed dcca-matrix with the module built into BUILD/python (the
# install does not place the module; pip does), and dcca-plot --matrix on
# its file through share/dcca/dcca_matrix_plot.py.
if ls "$build"/python/dcca/_core*.so >/dev/null 2>&1 && /usr/bin/python3 -c 'import numpy' 2>/dev/null &&
  PYTHONPATH="$build/python" /usr/bin/python3 -c 'import dcca' 2>/dev/null; then
  module_dir=$(cd "$build/python" && pwd)
  matrix_runs() { # three pairs at every scale, nothing on standard error but the note on
    # the singular matrix of a repeated series
    (cd "$tmp/away" && PYTHONPATH="$module_dir" "$prefix/bin/dcca-matrix" "$tmp/x.txt" \
      "$tmp/y.txt" "$tmp/x.txt" -o m >matrix.out 2>&1) &&
      ! grep -v "^dcca-matrix: note: the coefficients' matrix is singular at " "$tmp/away/matrix.out" &&
      test -s "$tmp/away/m.npz" && [ "$(head -1 "$tmp/away/m.txt")" = "# n i j rho f2_dcca partial_rho" ] &&
      [ "$(grep -c '^4 [01] [12] ' "$tmp/away/m.txt")" -eq 3 ]
  }
  check "the installed dcca-matrix writes m.npz and m.txt" matrix_runs
  if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
    matrix_plot() {
      (cd "$tmp/away" && "$prefix/bin/dcca-plot" --matrix m.npz --n 4 -o m.png) &&
        test -s "$tmp/away/m.png"
    }
    check "the installed dcca-plot --matrix draws m.npz with share/dcca/dcca_matrix_plot.py" matrix_plot
  fi
else
  echo "note: no Python module in $build/python that /usr/bin/python3 imports (with numpy); the installed dcca-matrix is not run"
fi

# The pages, each through man-db (groff) at 80 columns, groff with every
# warning, mandoc's linter; the header and footer name this version; the
# pages of SEE ALSO are installed too.
render_ok() { # render_ok PAGE
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man1/$1.1" >"$tmp/$1.txt" 2>"$tmp/$1.man.err"
  local rc=$?
  cat "$tmp/$1.man.err"
  [ $rc -eq 0 ] && [ ! -s "$tmp/$1.man.err" ]
}
lint_ok() { # lint_ok PAGE
  LC_ALL=C.UTF-8 groff -mandoc -ww -z "$man1/$1.1" 2>"$tmp/$1.groff.err"
  local rc=$?
  cat "$tmp/$1.groff.err"
  [ $rc -eq 0 ] && [ ! -s "$tmp/$1.groff.err" ]
}
# mandoc at every level, from the pages' folder, where it finds the pages
# they refer to. Left aside: its note on the .Os argument, which is wanted,
# and its word on the machine's own manual database.
mandoc_ok() { # mandoc_ok PAGE
  (cd "$man1" && mandoc -T lint "$1.1") 2>&1 | grep -v -e 'STYLE: operating system explicitly specified' \
    -e 'outdated mandoc.db' >"$tmp/$1.mandoc"
  cat "$tmp/$1.mandoc"
  [ ! -s "$tmp/$1.mandoc" ]
}
names_version() { # names_version PAGE: the footer names dcca VERSION, the header no BSD
  local first last
  first=$(grep -m1 . "$tmp/$1.txt")
  last=$(grep . "$tmp/$1.txt" | tail -1)
  echo "$first" | grep -q "General Commands Manual" && ! echo "$first$last" | grep -q BSD &&
    echo "$last" | grep -q "^dcca $version .* dcca $version\$" &&
    { ! command -v mandoc >/dev/null || mandoc -T ascii "$man1/$1.1" | tail -1 | grep -q "^dcca $version "; }
}
see_also_installed() { # see_also_installed PAGE
  local name section ok=1 found=0
  while read -r name section; do
    found=1
    [ -f "$prefix/share/man/man$section/$name.$section" ] || {
      echo "not installed: $name($section)"
      ok=0
    }
  done < <(sed -n '/^\.Sh SEE ALSO/,/^\.Sh /s/^\.Xr \([^ ]*\) \([0-9]\).*/\1 \2/p' "$man1/$1.1")
  [ $found -eq 1 ] && [ $ok -eq 1 ]
}
for p in "${pages[@]}"; do
  check "$p.1: man -l renders it with nothing on standard error" render_ok "$p"
  check "$p.1: groff -mandoc -ww -z gives no warning" lint_ok "$p"
  if command -v mandoc >/dev/null; then
    check "$p.1: mandoc -T lint gives no warning, no style note" mandoc_ok "$p"
  fi
  check "$p.1: header and footer name dcca $version" names_version "$p"
  check "$p.1: every SEE ALSO page is installed" see_also_installed "$p"
  check "$p.1: the page is ASCII" sh -c '! LC_ALL=C grep -q "[^[:print:][:space:]]" "$1"' sh "$man1/$p.1"
  check "$p.1: the rendered page has NAME, SYNOPSIS, EXIT STATUS" sh -c \
    'grep -q "^NAME" "$1" && grep -q "^SYNOPSIS" "$1" && grep -q "^EXIT STATUS" "$1"' sh "$tmp/$p.txt"
  check "$p.1: the rendered page is at most 80 columns wide" sh -c \
    '[ "$(LC_ALL=C.UTF-8 wc -L <"$1")" -le 80 ]' sh "$tmp/$p.txt"
done
if ! command -v mandoc >/dev/null; then
  echo "note: mandoc is not installed; its lint is left out"
fi
cp "$tmp/dcca.txt" "$tmp/page.txt"
check "dcca.1 shows dcca --version" grep -q "dcca --version" "$tmp/page.txt"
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
