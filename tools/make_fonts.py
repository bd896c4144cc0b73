#!/usr/bin/env python3
"""Makes the editor's font files in resources/fonts from their upstream releases.

usage: make_fonts.py SOURCE DEST

SOURCE is an OTF, TTF or WOFF file. The result is a TrueType file subset to the characters the
panel writes (Basic Latin, Latin-1 and a little punctuation); CFF outlines become quadratic.
Needs fontTools (Debian: python3-fonttools). Not part of the build: the results are committed.
"""
import sys
from fontTools.ttLib import TTFont, newTable
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools import subset

UNICODES = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)) + [0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0x2022, 0x20AC]

def to_quadratic(font):
    order = font.getGlyphOrder()
    gs = font.getGlyphSet()
    glyf = newTable("glyf"); glyf.glyphOrder = order; glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(gs)
        gs[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    font["loca"] = newTable("loca"); font["glyf"] = glyf
    del font["CFF "]
    for t in ("VORG",):
        if t in font: del font[t]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for n, g in glyf.glyphs.items():
        if hasattr(g, "xMin"): hmtx[n] = (hmtx[n][0], g.xMin)
    maxp = newTable("maxp"); font["maxp"] = maxp
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1; maxp.maxTwilightPoints = 0; maxp.maxStorage = 0; maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0; maxp.maxStackElements = 0; maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(len(getattr(g, "components", []) or []) for g in glyf.glyphs.values())
    maxp.compile(font)
    post = font["post"]; post.formatType = 2.0; post.extraNames = []; post.mapping = {}; post.glyphOrder = order
    font.sfntVersion = "\000\001\000\000"

src, dst = sys.argv[1], sys.argv[2]
opts = subset.Options(); opts.name_IDs = ["*"]; opts.name_languages = ["*"]; opts.notdef_outline = True
opts.layout_features = ["*"]; opts.glyph_names = True; opts.hinting = True
font = TTFont(src)
font.flavor = None  # a WOFF source is written as plain TrueType
s = subset.Subsetter(opts); s.populate(unicodes=UNICODES); s.subset(font)
if font.sfntVersion == "OTTO":
    to_quadratic(font)
font.save(dst)
print(dst, font["name"].getDebugName(4))
