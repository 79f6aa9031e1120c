#!/usr/bin/env python3
"""Builds the NerdFont family shipped in resources/fonts.

Each weight is JetBrains Mono (text) plus every Nerd Font icon glyph that the
text face does not already cover. Icons are scaled to the text face's em, fitted
into one monospace cell, centred horizontally in it and centred vertically on the
text's maths axis; the powerline separators are stretched to fill the whole cell.
Run through scripts/build-font.sh, which fetches the sources first.
"""

import argparse
import copy
import glob
import os
import re
import sys

from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram

FAMILY = "NerdFont"
WEIGHTS = {"Regular": 400, "Medium": 500}

# Side bearing kept free on each side of an icon inside its cell.
ICON_PAD = 20

# Powerline separators: shapes meant to join coloured blocks, so they fill the
# cell from the line's top to its bottom instead of being fitted like icons.
POWERLINE = set(range(0xE0B0, 0xE0C9)) | {0xE0CA, 0xE0D2, 0xE0D4, 0xE0D6, 0xE0D7}

MAX_BYTES = 3 * 1024 * 1024


def fail(msg):
    sys.exit(f"build_font: {msg}")


def load_text_face(text_dir, style, weight):
    """The static face of this weight, or an instance of the variable face."""
    static = os.path.join(text_dir, f"JetBrainsMono-{style}.ttf")
    if os.path.exists(static):
        return TTFont(static)
    variable = [p for p in glob.glob(os.path.join(text_dir, "JetBrainsMono*.ttf"))
                if "wght" in os.path.basename(p) and "Italic" not in p]
    if not variable:
        fail(f"no JetBrains Mono {style} face in {text_dir}")
    from fontTools.varLib import instancer
    font = instancer.instantiateVariableFont(TTFont(variable[0]), {"wght": weight})
    font["OS/2"].usWeightClass = weight
    return font


def line_metrics(font):
    """(top, bottom, axis) of the text line, in font units."""
    os2 = font["OS/2"]
    top, bottom = os2.usWinAscent, -os2.usWinDescent
    plus = font.getBestCmap().get(ord("+"))
    glyph = font["glyf"][plus] if plus else None
    if glyph is not None and glyph.numberOfContours:
        axis = (glyph.yMin + glyph.yMax) / 2
    else:
        axis = os2.sCapHeight / 2
    return top, bottom, axis


def icon_transform(cp, glyph, cell, line, em_scale, src_axis):
    """Affine (sx, sy, dx, dy) placing one icon glyph in the text face's cell."""
    top, bottom, axis = line
    x0, y0, x1, y1 = glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax
    w, h = max(x1 - x0, 1), max(y1 - y0, 1)
    if cp in POWERLINE:
        sx, sy = cell / w, (top - bottom) / h
        return sx, sy, -x0 * sx, bottom - y0 * sy
    # Same size as designed unless too wide (or tall) for the cell.
    s = min(em_scale, (cell - 2 * ICON_PAD) / w, (top - bottom) / h)
    dx = (cell - s * (x0 + x1)) / 2
    dy = axis - s * src_axis
    # Nudge back inside the line box should an outsized glyph poke out.
    if s * y1 + dy > top:
        dy = top - s * y1
    if s * y0 + dy < bottom:
        dy = bottom - s * y0
    return s, s, dx, dy


def transformed_glyph(icons, name, t):
    sx, sy, dx, dy = t
    src = icons["glyf"][name]
    if src.isComposite():
        pen = TTGlyphPen(None)
        icons.getGlyphSet()[name].draw(TransformPen(pen, (sx, 0, 0, sy, dx, dy)))
        return pen.glyph()
    g = copy.deepcopy(src)
    g.coordinates.scale((sx, sy))
    g.coordinates.translate((dx, dy))
    g.coordinates.toInt()
    # The icon face's hints refer to its own cvt/fpgm; drop them.
    g.program = ttProgram.Program()
    g.program.fromBytecode(b"")
    return g


def merge_icons(font, icons):
    cell = font["hmtx"][font.getBestCmap()[ord("M")]][0]
    line = line_metrics(font)
    em_scale = font["head"].unitsPerEm / icons["head"].unitsPerEm
    ihhea = icons["hhea"]
    src_axis = (ihhea.ascent + ihhea.descent) / 2

    text_cmap = font.getBestCmap()
    order = font.getGlyphOrder()
    taken = set(order)
    glyf, hmtx = font["glyf"], font["hmtx"]
    added = {}
    for cp, name in sorted(icons.getBestCmap().items()):
        if cp in text_cmap:
            continue
        src = icons["glyf"][name]
        new_name = name
        while new_name in taken:
            new_name += ".nf"
        taken.add(new_name)
        if src.numberOfContours == 0:
            g = copy.deepcopy(src)
        else:
            g = transformed_glyph(icons, name, icon_transform(cp, src, cell, line, em_scale, src_axis))
        g.recalcBounds(glyf)
        glyf.glyphs[new_name] = g
        hmtx.metrics[new_name] = (cell, getattr(g, "xMin", 0))
        order.append(new_name)
        added[cp] = new_name

    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    for table in font["cmap"].tables:
        if table.platformID == 0 or (table.platformID == 3 and table.platEncID in (1, 10)):
            bmp_only = table.format == 4
            for cp, name in added.items():
                if not bmp_only or cp <= 0xFFFF:
                    table.cmap[cp] = name
    return len(added)


def set_names(font, style, icons_version):
    name = font["name"]
    copyright_ = name.getDebugName(0) or ""
    designer = name.getDebugName(9)
    license_ = name.getDebugName(13)
    license_url = name.getDebugName(14)
    version = f"{font['head'].fontRevision:.3f}"

    ribbi = style in ("Regular", "Italic", "Bold", "Bold Italic")
    full = f"{FAMILY} {style}"
    ps = f"{FAMILY}-{style.replace(' ', '')}"
    names = {
        0: f"{copyright_}. Icon glyphs from Nerd Fonts {icons_version} via "
           "@azurity/pure-nerd-font, Copyright (c) 2023, azurity (MIT).",
        1: FAMILY if ribbi else full,
        2: style if ribbi else "Regular",
        3: f"{version};{ps}",
        4: full,
        5: f"Version {version}; Nerd Fonts {icons_version}",
        6: ps,
        9: designer,
        13: license_ + " Icon glyphs: MIT License.",
        14: license_url,
        16: FAMILY,
        17: style,
    }
    name.names = []
    for name_id, text in names.items():
        if text:
            name.setName(text, name_id, 3, 1, 0x409)


def drop_ligatures(font):
    """A terminal shows output character by character: "->" or "--" must not turn into
    one arrow or dash, so the contextual and standard ligature features go."""
    if "GSUB" not in font:
        return
    table = font["GSUB"].table
    if not table.FeatureList:
        return
    dropped = {"calt", "liga", "dlig"}
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag in dropped:
            record.Feature.LookupListIndex = []
            record.Feature.LookupCount = 0


def build_weight(text_dir, icons_path, icons_version, style, weight, out_dir):
    font = load_text_face(text_dir, style, weight)
    font.ensureDecompiled()
    icons = TTFont(icons_path)
    icons.flavor = None
    stamp = font["head"].modified

    count = merge_icons(font, icons)
    drop_ligatures(font)
    set_names(font, style, icons_version)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    os2.achVendID = "NONE"
    os2.recalcUnicodeRanges(font)
    os2.updateFirstAndLastCharIndex(font)
    font["post"].isFixedPitch = 1
    if "DSIG" in font:
        del font["DSIG"]
    # Keep the text face's timestamp so that rebuilding gives identical files.
    font["head"].modified = stamp
    font.recalcTimestamp = False

    path = os.path.join(out_dir, f"{FAMILY}-{style}.ttf")
    font.save(path, reorderTables=True)
    print(f"{path}: {count} icon glyphs added, {os.path.getsize(path)} bytes")
    return path


def header_code_points(header):
    """The code points a header names as char16_t constants written u'\\uXXXX'."""
    if not os.path.exists(header):
        fail(f"no header {header}")
    text = open(header, encoding="utf-8").read()
    points = {int(m, 16) for m in re.findall(r"char16_t\s+\w+\s*=\s*u'\\u([0-9A-Fa-f]{4})'", text)}
    if not points:
        fail(f"{header} names no glyph")
    return points


def verify(path, style, weight, required):
    font = TTFont(path)
    problems = []
    names = {n.nameID: n.toUnicode() for n in font["name"].names}
    if names.get(16) != FAMILY or names.get(17) != style:
        problems.append(f"typographic names are {names.get(16)!r}/{names.get(17)!r}")
    if not names.get(1, "").startswith(FAMILY) or names.get(6) != f"{FAMILY}-{style}":
        problems.append(f"legacy names are {names.get(1)!r}/{names.get(6)!r}")
    if font["OS/2"].usWeightClass != weight:
        problems.append(f"usWeightClass is {font['OS/2'].usWeightClass}")
    cmap = font.getBestCmap()
    missing = sorted(cp for cp in required if cp not in cmap)
    if missing:
        problems.append("missing " + ", ".join(f"U+{cp:04X}" for cp in missing))
    glyf = font["glyf"]
    for cp in required & set(cmap):
        if not glyf[cmap[cp]].numberOfContours:
            problems.append(f"U+{cp:04X} has an empty outline")
    advances = {font["hmtx"][g][0] for g in font.getGlyphOrder()} - {0}
    if len(advances) != 1:
        problems.append(f"not monospaced: advances {sorted(advances)[:8]}")
    size = os.path.getsize(path)
    if size > MAX_BYTES:
        problems.append(f"{size} bytes, over {MAX_BYTES}")
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    return not problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--text-dir", default="/usr/share/fonts/truetype/jetbrains-mono")
    ap.add_argument("--icons", required=True, help="the icon font (PureNerdFont.woff2)")
    ap.add_argument("--icons-version", default="3")
    ap.add_argument("--header", action="append", required=True,
                    help="a header whose glyph code points must all be present (repeatable)")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    required = set().union(*(header_code_points(h) for h in args.header))
    os.makedirs(args.out, exist_ok=True)
    ok = True
    for style, weight in WEIGHTS.items():
        path = build_weight(args.text_dir, args.icons, args.icons_version, style, weight, args.out)
        ok = verify(path, style, weight, required) and ok
    if not ok:
        fail("verification failed")
    print(f"verified {len(required)} required code points in both weights")


if __name__ == "__main__":
    main()
