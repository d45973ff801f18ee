#!/usr/bin/env bash
# Compares `meshds check` with admesh once, on the same closed sphere (a binary STL of about
# TRIANGLES triangles, default 2,000,000) and the same sphere with a hole cut into it: boundary
# edges, holes, pieces and volume as each reports them, and the time each takes. admesh runs with
# -e -d -v: exact edge matching only (no nearby matching, no hole filling), facet directions
# checked (which finds the pieces, and reverses nothing on these spheres) and facet normals
# computed from the corners (which its volume needs: the file's normals are zero); `meshds check`
# runs without the self-intersection search, which admesh does not make. SHOW_ADMESH=1 prints
# admesh's report. Needs admesh, python3-numpy
# and a built meshds (BUILD, default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench}
meshds=$build/tools/meshds
triangles=${TRIANGLES:-2000000}
# Debian's interpreter, which python3-numpy serves.
python=${PYTHON:-/usr/bin/python3}
scratch=$(mktemp -d "${ZEMO_BENCH_DIR:-/tmp}/compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$python" - "$scratch" "$triangles" <<'PYTHON'
import sys
import numpy as np

scratch, triangles = sys.argv[1], int(sys.argv[2])
rings = max(3, int((triangles / 4) ** 0.5))
segments = 2 * rings
polar = np.pi * np.arange(1, rings) / rings
azimuth = 2 * np.pi * np.arange(segments) / segments
ring_points = np.stack([np.outer(np.sin(polar), np.cos(azimuth)),
                        np.outer(np.sin(polar), np.sin(azimuth)),
                        np.outer(np.cos(polar), np.ones(segments))], axis=-1).reshape(-1, 3)
points = np.vstack([[0, 0, 1], ring_points, [0, 0, -1]]).astype(np.float32)
south = len(points) - 1
def ring(r, s):
    return 1 + (r - 1) * segments + s % segments
s = np.arange(segments)
faces = [np.stack([np.zeros_like(s), ring(1, s), ring(1, s + 1)], axis=1),
         np.stack([np.full_like(s, south), ring(rings - 1, s + 1), ring(rings - 1, s)], axis=1)]
for r in range(1, rings - 1):
    a, b, c, d = ring(r, s), ring(r, s + 1), ring(r + 1, s), ring(r + 1, s + 1)
    faces += [np.stack([a, c, d], axis=1), np.stack([a, d, b], axis=1)]
faces = np.vstack(faces)

def write_stl(name, faces):
    record = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
    data = np.zeros(len(faces), dtype=record)
    data["corners"] = points[faces]
    with open(f"{scratch}/{name}", "wb") as out:
        out.write(b"closed sphere".ljust(80, b" "))
        out.write(np.uint32(len(faces)).tobytes())
        out.write(data.tobytes())

def volume(faces):
    # In doubles, from the float corners both tools read: the reference for the volume column.
    a, b, c = (points[faces[:, k]].astype(np.float64) for k in range(3))
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6)

write_stl("sphere.stl", faces)
open(f"{scratch}/sphere.volume", "w").write(f"{volume(faces):.6f}")
# The holed sphere: the first band's triangles around the north pole removed, one hole.
write_stl("holed.stl", faces[segments:])
PYTHON

echo "| model | triangles | boundary edges | holes | pieces | volume (reference: doubles) | time |"
echo "|---|---|---|---|---|---|---|"
seconds() { "$python" -c 'import sys, time; print(f"{time.time():.6f}")'; }
for shape in sphere holed; do
    stl=$scratch/$shape.stl
    "$meshds" import "$stl" -o "$scratch/$shape.tavi" >/dev/null
    start=$(seconds)
    "$meshds" check "$scratch/$shape.tavi" --json --no-self-intersections >"$scratch/$shape.json" || true
    ours=$("$python" -c "print(f'{$(seconds) - $start:.3f}')")
    start=$(seconds)
    admesh -e -d -v "$stl" >"$scratch/$shape.admesh"
    [ -z "${SHOW_ADMESH:-}" ] || tail -20 "$scratch/$shape.admesh"
    theirs=$("$python" -c "print(f'{$(seconds) - $start:.3f}')")
    "$python" - "$shape" "$scratch/$shape.json" "$scratch/$shape.admesh" "$ours" "$theirs" \
        "$(cat "$scratch/$shape.volume" 2>/dev/null || echo -)" <<'PYTHON'
import json, re, sys
shape, ours_json, admesh_out, ours, theirs, reference = sys.argv[1:]
total = json.load(open(ours_json))["total"]
text = open(admesh_out).read()
def admesh(label):
    return float(re.search(re.escape(label) + r"\s*:\s*(\S+)", text).group(1))
open_edges = sum(k * admesh(f"Facets with {k} disconnected edge" + ("s" if k > 1 else ""))
                 for k in (1, 2, 3))
print(f"| {shape} | {total['triangles']} / {int(admesh('Number of facets'))} "
      f"| {total['boundary_edges']} / {int(open_edges)} | {total['holes']} / - "
      f"| {total['components']} / {int(admesh('Number of parts'))} "
      f"| {total['volume']:.6f} / {admesh('Volume'):.6f} / {reference} | {ours} s / {theirs} s |")
PYTHON
done
