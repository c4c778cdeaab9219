"""dcca-plot --matrix FILE --n N [-o FIGURE]: the heat maps of the DCCA
coefficients rho and of the partial coefficients of every pair at scale N,
side by side, from the PREFIX.npz that dcca-matrix writes.

dcca-plot imports this file when its arguments hold --matrix; it lives
beside dcca_tools.py (tools/ in the source tree, share/dcca installed).
"""
import os
import zipfile

import dcca_tools as tools

fail = tools.fail
ARRAYS = ("n", "rho", "partial_rho", "singular", "labels")
# beyond this many series, only every k-th is named on the axes
MOST_LABELS = 40


def read_matrix(np, path):
    """The arrays of a dcca-matrix .npz that the figure needs."""
    not_one = "%s: not a matrix of dcca-matrix (not a numpy .npz file)" % path
    try:
        z = np.load(path, allow_pickle=False)
        if not hasattr(z, "files"):  # a single .npy array
            fail(not_one)
        with z:
            missing = [a for a in ARRAYS if a not in z.files]
            if missing:
                fail("%s: not a matrix of dcca-matrix (no array '%s')" % (path, missing[0]))
            m = {a: z[a] for a in ARRAYS}
    except OSError as e:
        fail("cannot read '%s': %s" % (path, e.strerror or e))
    except (ValueError, EOFError, zipfile.BadZipFile):  # no .npz, or one holding objects
        fail(not_one)
    S, K = m["n"].size, m["labels"].size
    for a in ("rho", "partial_rho"):
        if m[a].shape != (S, K, K):
            fail("%s: the array '%s' is of shape %s, not (%d, %d, %d)"
                 % (path, a, m[a].shape, S, K, K))
    if m["singular"].shape != (S,):
        fail("%s: the array 'singular' is of shape %s, not (%d,)"
             % (path, m["singular"].shape, S))
    return m


def scale_index(np, path, scales, n):
    """The index of scale n in `scales`, else a failure naming the nearest."""
    hit = np.flatnonzero(scales == n)
    if hit.size:
        return int(hit[0])
    below, above = scales[scales < n], scales[scales > n]
    near = ([int(below.max())] if below.size else []) + ([int(above.min())] if above.size else [])
    fail("n=%d is not a scale of '%s': the nearest %s %s (its scales: %d to %d, %d of them)"
         % (n, path, "are" if len(near) == 2 else "is", " and ".join(map(str, near)),
            int(scales.min()), int(scales.max()), scales.size))


def heat_map(ax, values, labels, title):
    K = len(labels)
    image = ax.imshow(values, cmap="RdBu_r", vmin=-1.0, vmax=1.0, interpolation="nearest")
    step = max(1, -(-K // MOST_LABELS))
    ticks = list(range(0, K, step))
    size = 9 if K <= 12 else 7 if K <= 24 else 5
    ax.set_xticks(ticks)
    ax.set_xticklabels([labels[k] for k in ticks], rotation=90, fontsize=size)
    ax.set_yticks(ticks)
    ax.set_yticklabels([labels[k] for k in ticks], fontsize=size)
    ax.set_title(title)
    return image


def main(prog, argv, np, plt):
    parser = tools.ArgParser(prog=prog, description="Heat maps of rho and of the partial "
                             "rho of every pair at one scale, from a .npz of dcca-matrix.")
    parser.add_argument("--matrix", required=True, metavar="FILE",
                        help="PREFIX.npz that dcca-matrix wrote")
    parser.add_argument("--n", required=True, type=tools.integer_at_least(1), metavar="N",
                        help="the scale to draw: one of the file's")
    parser.add_argument("-o", dest="output", default="matrix.png",
                        help="figure file: .png (default matrix.png), .svg or .pdf")
    args = parser.parse_args(argv)
    ext = os.path.splitext(args.output)[1].lower()
    if ext not in (".png", ".svg", ".pdf"):
        fail("the figure file must end in .png, .svg or .pdf: '%s'" % args.output)

    m = read_matrix(np, args.matrix)
    s = scale_index(np, args.matrix, m["n"], args.n)
    labels = [str(v) for v in m["labels"].tolist()]
    K = len(labels)
    side = min(7.0, 3.0 + 0.12 * K)
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(2 * side + 1.2, side), constrained_layout=True)
    fig.suptitle("%s: %d series at n=%d" % (os.path.basename(args.matrix), K, args.n))
    image = heat_map(ax1, m["rho"][s], labels, "rho_DCCA(n=%d)" % args.n)
    if m["singular"][s]:
        heat_map(ax2, np.full((K, K), np.nan), labels,
                 "partial rho(n=%d): none, the matrix is singular\n(a series is a "
                 "combination of the others)" % args.n)
    else:
        heat_map(ax2, m["partial_rho"][s], labels, "partial rho_DPCCA(n=%d)" % args.n)
    bar = fig.colorbar(image, ax=[ax1, ax2], shrink=0.85)
    bar.set_label("coefficient  [dimensionless, -1 to 1]")
    tools.save_figure(fig, args.output, ext[1:])
    plt.close(fig)
    return 0
