#!/usr/bin/python3
"""Writes two_kern_tables.ttf: a small TrueType face, "Zentaril Kern Test",
whose kern table holds two horizontal subtables that both have the pair
A V (-100 in the first, -40 in the second); only the second has T o (-80).

Run it from this folder (it needs python3-fonttools) to make the file again.
"""
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

UPEM = 1000
NAMES = [".notdef", "A", "V", "T", "o"]


def box(width):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, 700))
    pen.lineTo((width - 50, 700))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def subtable(pairs):
    table = KernTable_format_0()
    table.version = 0
    table.format = 0
    table.coverage = 1  # horizontal
    table.tupleIndex = None
    table.kernTable = pairs
    return table


def main():
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(NAMES)
    fb.setupCharacterMap({ord("A"): "A", ord("V"): "V", ord("T"): "T", ord("o"): "o"})
    fb.setupGlyf({name: box(600) for name in NAMES})
    fb.setupHorizontalMetrics({name: (600, 50) for name in NAMES})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Zentaril Kern Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    kern = newTable("kern")
    kern.version = 0
    kern.kernTables = [subtable({("A", "V"): -100}), subtable({("A", "V"): -40, ("T", "o"): -80})]
    fb.font["kern"] = kern
    fb.save("two_kern_tables.ttf")


if __name__ == "__main__":
    main()
