#!/usr/bin/env python3
"""The sources scripts/viewer_coverage counts, and its report.

  viewer_coverage.py sources                 the sources, for CMake (a;b;c)
  viewer_coverage.py report <build dir> [--missing]

The report reads gcov's JSON for each source (g++'s own gcov: no other
tool) and prints, by source and in total, the lines and the branches the
counted runs reached. Branches of exception paths (gcov's throw arcs) are
left out: what a program's bytes depend on is the code's own choices. For
the solution files only the functions that fill the viewers' inputs are
counted; in the generators the functions that measure a viewer's raster
time for the render are left out, since no export runs them.
"""

import json
import os
import re
import subprocess
import sys

# (source, the functions counted: patterns of their demangled names, or
# None for every function; the functions left out; what it is).
GENERATORS = "generator"
SOLUTION = "solution"
TURBO = "turbo or SuperCPU only"
SOURCES = [
    ("src/core/prg/bitmap_viewer.cpp", None, None, GENERATORS),
    ("src/core/prg/chars_viewer.cpp", None, None, GENERATORS),
    ("src/core/prg/logo_viewer.cpp", None, None, GENERATORS),
    ("src/core/prg/sheet_viewer.cpp", None, None, GENERATORS),
    ("src/core/bitmapspr/sprite_viewer.cpp", None, None, GENERATORS),
    ("src/core/fli/fli_viewer.cpp", None, [r"measure_kind", r"fli_kernel_figures", r"fli_kernel_once"], GENERATORS),
    ("src/core/flispr/fli_sprites_viewer.cpp", None,
     [r"blank_data", r"measure_kind", r"fli_sprites_kernel_figures", r"fli_sprites_kernel_once"], GENERATORS),
    ("src/core/prg/viewer_routines.cpp", None, [r"notice_routine", r"screen_codes", r"vic_bank_0"], GENERATORS),
    ("src/core/prg/stable_raster.cpp", None, None, GENERATORS),
    ("src/core/prg/program.cpp", None, None, GENERATORS),
    ("src/core/export/bitmap_program.cpp", None, [r"raced_program", r"raced_band", r"raced_format_program"], GENERATORS),
    ("src/core/export/bitmap_codec.cpp", [r"hires_encode", r"multicolor_encode", r"rgb_distance", r"by_count"], None, SOLUTION),
    ("src/core/chars/logo_mode.cpp",
     [r"encode_logo_charset", r"edited_logo", r"charset_article", r"EcmLogoSolution::viewer_program"], None, SOLUTION),
    ("src/core/chars/chars_mode.cpp", [r"::encode\(", r"edited_picture", r"CharsSolution::viewer_program"], None, SOLUTION),
    ("src/core/chars/charset_data.cpp", [r"build_charset_map", r"charset_total", r"encode_chars_data"], None, SOLUTION),
    ("src/core/sprites/sheet_solution.cpp", [r"check_edited", r"SheetSolution::shown", r"SheetSolution::viewer_program"],
     None, SOLUTION),
    ("src/core/sprites/sheet_data.cpp", [r"sheet_blocks"], None, SOLUTION),
    ("src/core/bitmapspr/koala_sprites_solution.cpp",
     [r"KoalaSpritesSolution::(parts|layer_bytes|viewer_program|picture_of)", r"^zentaril::koala_sprites_viewer"],
     None, SOLUTION),
    ("src/core/bitmapspr/sprite_encode.cpp", [r"encode_hires_layer", r"encode_koala_layer", r"encode_sprite_blocks", r"bitmap_offset", r"code_at"], None,
     SOLUTION),
    ("src/core/fli/fli_solution.cpp", [r"check_edited", r"FliSolution::viewer_program"], None, SOLUTION),
    ("src/core/fli/fli_data.cpp", [r"encode_fli", r"ordered_counts", r"line_end", r"check_data", r"color_distances", r"pick_cell_pair"], None, SOLUTION),
    ("src/core/fli/fli_files.cpp", [r"fli_file_bytes", r"screen_line"], None,
     SOLUTION),
    ("src/core/flispr/fli_sprites_solution.cpp",
     [r"check_edited", r"split_of", r"FliSpritesSolution::viewer_program"], None, SOLUTION),
    ("src/core/flispr/fli_sprites_encode.cpp", [r"fli_sprites_data_bytes", r"encode_fli_sprites"], None, SOLUTION),
    ("src/core/prg/viewer_routines.cpp", [r"notice_routine", r"screen_codes", r"vic_bank_0"], None, TURBO),
    ("src/core/export/bitmap_program.cpp", [r"raced_program", r"raced_band", r"raced_format_program"], None, TURBO),
    ("src/core/export/raced_viewer.cpp", None, None, TURBO),
    ("src/core/prg/raced_kernel.cpp", None, None, TURBO),
    ("src/core/prg/raced_lines.cpp", None, None, TURBO),
    ("src/core/prg/raced_timing.cpp", None, None, TURBO),
    ("src/core/prg/turbo_speed.cpp", None, None, TURBO),
    ("src/core/prg/cycle_delay.cpp", None, None, TURBO),
    ("src/core/scpu/scpu_viewer.cpp", None, None, TURBO),
    ("src/core/scpu/scpu_solution.cpp", [r"ScpuSolution::viewer_program"], None, TURBO),
]


# A line of the source that makes a choice of its own; the branches gcov
# finds on other lines are the compiler's (the clean-up of temporaries and
# arrays when an exception passes).
CHOICE = re.compile(r"\b(if|for|while|switch|case)\b|\?|&&|\|\|")


def gcov_json(build, source):
    """gcov's record of one source file, from its object's notes and counts."""
    stem = None
    for root, _, files in os.walk(build):
        for f in files:
            if f == os.path.basename(source) + ".gcno" and root.endswith(os.path.dirname(source)):
                stem = os.path.join(root, f[: -len(".gcno")])
    if stem is None:
        sys.exit(f"viewer_coverage: no gcov notes for {source} in {build} (is it in the coverage build?)")
    out = subprocess.run(["gcov", "-b", "-j", "-t", stem + ".gcno"], cwd=build, capture_output=True, check=True)
    data = json.loads(out.stdout)
    for f in data["files"]:
        if f["file"].endswith(source):
            return f
    sys.exit(f"viewer_coverage: gcov names no {source} for {stem}")


def counted(build, source, only, leave_out):
    """The counted lines: {line: (count, [branch counts])} and the functions."""
    f = gcov_json(build, source)
    names = {fn["name"]: fn["demangled_name"] for fn in f["functions"]}
    chosen = set()
    for mangled, name in names.items():
        if only and not any(re.search(p, name) for p in only):
            continue
        if leave_out and any(re.search(p, name) for p in leave_out):
            continue
        chosen.add(mangled)
    # A pattern that names no function is a table gone stale.
    for p in (only or []) + (leave_out or []):
        if not any(re.search(p, name) for name in names.values()):
            sys.exit(f"viewer_coverage: no function of {source} matches {p}")
    lines = {}
    for line in f["lines"]:
        if line.get("function_name") not in chosen:
            continue
        n = line["line_number"]
        count, branches = lines.get(n, (0, []))
        taken = [b["count"] for b in line["branches"] if not b["throw"]]
        lines[n] = (count + line["count"], branches + [taken])
    return lines


def report(build, missing):
    rows = []
    for source, only, leave_out, kind in SOURCES:
        lines = counted(build, source, only, leave_out)
        run = sum(1 for c, _ in lines.values() if c > 0)
        branches = [c for _, bs in lines.values() for b in bs for c in b]
        rows.append((source, kind, run, len(lines), sum(1 for c in branches if c > 0), len(branches), lines))

    def pct(a, b):
        return f"{100.0 * a / b:5.1f}%" if b else "    -"

    print(f"\n{'source':<48}{'lines':>16}{'branches':>18}")
    for kind in (GENERATORS, SOLUTION, TURBO):
        print(f"{kind}:")
        for source, k, lr, lt, br, bt, _ in rows:
            if k == kind:
                print(f"  {source:<46}{lr:>5}/{lt:<5}{pct(lr, lt)}{br:>6}/{bt:<5}{pct(br, bt)}")
    for title, kinds in (("total, stock C64", (GENERATORS, SOLUTION)), ("total, all", (GENERATORS, SOLUTION, TURBO))):
        lr = sum(r[2] for r in rows if r[1] in kinds)
        lt = sum(r[3] for r in rows if r[1] in kinds)
        br = sum(r[4] for r in rows if r[1] in kinds)
        bt = sum(r[5] for r in rows if r[1] in kinds)
        print(f"{title:<48}{lr:>5}/{lt:<5}{pct(lr, lt)}{br:>6}/{bt:<5}{pct(br, bt)}")
    if not missing:
        return
    print("\nnot run (line: its text; for branches, the taken counts of each branch)")
    for source, kind, _, _, _, _, lines in rows:
        if kind == TURBO:
            continue
        text = open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), source)).read().split("\n")
        shown = []
        cleanup = 0
        for n in sorted(lines):
            count, branches = lines[n]
            flat = [c for b in branches for c in b]
            if count == 0:
                shown.append(f"  {n:>4} line: {text[n - 1].strip()}")
            elif any(c == 0 for c in flat):
                if CHOICE.search(text[n - 1]):
                    shown.append(f"  {n:>4} branches {flat}: {text[n - 1].strip()}")
                else:
                    cleanup += sum(1 for c in flat if c == 0)
        if cleanup:
            shown.append(f"  and {cleanup} branches on lines that choose nothing (the compiler's clean-up paths)")
        if shown:
            print(source)
            print("\n".join(shown))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "sources":
        print(";".join(s for s, _, _, _ in SOURCES))
    elif len(sys.argv) >= 3 and sys.argv[1] == "report":
        report(os.path.abspath(sys.argv[2]), "--missing" in sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
