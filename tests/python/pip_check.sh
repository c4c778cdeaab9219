#!/usr/bin/env bash
# The README's Python section on a fresh venv: `pip install
# --no-build-isolation .` from a copy of the sources, then the README's
# example (its first ```python block) run in the venv, which must write
# dfa1.png; and the installed module must give the CMake-built module's
# bits. Exits 77 (skipped) where the system's Python cannot make a venv
# or lacks setuptools, pybind11 or numpy.
#
#   pip_check.sh SOURCE_DIR MODULE_DIR PYTHON
set -euo pipefail
src=$1 module_dir=$2 python=$3

skip() { echo "skipped: $*"; exit 77; }
"$python" -c 'import venv, ensurepip' 2>/dev/null || skip "$python cannot make a venv with pip (Debian: python3-venv)"
for m in setuptools pybind11 numpy matplotlib; do
  "$python" -c "import $m" 2>/dev/null || skip "$python has no $m"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# the files a checkout has that the build reads
mkdir "$work/src"
cp -r "$src/src" "$src/cmake" "$src/python" "$src/setup.py" "$src/pyproject.toml" "$src/CMakeLists.txt" \
      "$src/README.md" "$work/src/"

cd "$work"
"$python" -m venv --system-site-packages .venv
# the README's command, kept from the network: everything comes from Debian
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 .venv/bin/pip install -q --no-build-isolation ./src

# the example, as the README shows it
awk '/^```python$/ { on = 1; next } on && /^```$/ { exit } on' src/README.md > example.py
[ -s example.py ] || { echo "no python example in the README"; exit 1; }
MPLBACKEND=Agg .venv/bin/python example.py
head -c 8 dfa1.png | od -An -c | grep -q 'P   N   G' || { echo "example.py wrote no PNG"; exit 1; }

# the README's example of many series, with the installed package's matrix
awk '/^m.partial_rho/ { print; exit } /^```python$/ { n++; next } n == 2' src/README.md > matrix.py
grep -q "dcca.matrix" matrix.py || { echo "no matrix example in the README"; exit 1; }
printf 'assert (abs(m.partial_rho[:, 0, 2]) < 0.01).all() and (m.rho[:, 0, 2] > 0.56).all()\n' >> matrix.py
.venv/bin/python matrix.py || { echo "the README's matrix example fails"; exit 1; }

# the installed module is the venv's own, not the build's, and gives the same bits
cat > same.py <<'PY'
import sys
import numpy as np, dcca
rng = np.random.default_rng(11)
x = np.cumsum(rng.standard_normal(4000)); y = x + rng.standard_normal(4000)
data = [np.concatenate(dcca.analyze(x, y, fast=f, threads=t)[1:]) for f in (False, True) for t in (1, 2)]
np.save(sys.argv[1], np.array(data))
print(dcca.__file__)
PY
where=$(cd / && "$work/.venv/bin/python" "$work/same.py" "$work/pip.npy")
case $where in "$work"/.venv/*) ;; *) echo "the venv imported dcca from $where"; exit 1 ;; esac
PYTHONPATH="$module_dir" "$python" same.py cmake.npy > /dev/null
cmp pip.npy cmake.npy || { echo "the pip-built module gives other bits than the CMake one"; exit 1; }
echo "pip install, the README example and the bits: fine"
