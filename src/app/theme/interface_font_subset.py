#!/usr/bin/env python3
"""Cuts the interface font out of a system font: the glyphs of the player's own texts.

The interface draws its texts in Noto Sans CJK SC, a 19 MiB collection of 65,535 glyphs. Reading a
few hundred of its outlines maps pages all over the file, and FreeType and HarfBuzz keep its large
tables in memory. A font with only the characters the player's sources contain (plus printable
ASCII and common CJK punctuation) draws the same outlines with the same metrics and layout
features. Any other character (a file name, a media title) comes from the full system font, which
the player puts behind this one (see interface_font.cpp).

    interface_font_subset.py --font FILE [--index N] --family NAME --style Regular|Bold \
        --output FILE SOURCE_FILE...
"""
import argparse
import os
import sys
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont

# Punctuation and symbols that dynamic texts (times, sizes, percentages, lists) often use.
COMMON = "，。、：；！？（）《》〈〉「」『』【】“”‘’…—–·×÷±°％～￥・　"
# Name records that carry the family's identity; all others (copyright, licence, designer) stay.
IDENTITY_NAME_IDS = {1, 2, 3, 4, 6, 16, 17, 18, 21, 22}


def source_characters(paths):
    chars = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            chars.update(c for c in f.read() if ord(c) > 0x7F and c.isprintable())
    return chars


def same_content(path, other):
    if not os.path.exists(other) or os.path.getsize(path) != os.path.getsize(other):
        return False
    with open(path, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def rename(font, family, style):
    name = font["name"]
    name.names = [n for n in name.names if n.nameID not in IDENTITY_NAME_IDS]
    postscript = family.replace(" ", "") + "-" + style
    for name_id, value in ((1, family), (2, style), (3, postscript), (4, f"{family} {style}"),
                           (6, postscript), (16, family), (17, style)):
        name.setName(value, name_id, 3, 1, 0x409)
        name.setName(value, name_id, 1, 0, 0)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        for field in ("FullName", "FamilyName"):
            if hasattr(top, field):
                setattr(top, field, family if field == "FamilyName" else f"{family} {style}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", required=True)
    parser.add_argument("--index", type=int, default=0, help="face in a font collection")
    parser.add_argument("--family", required=True)
    parser.add_argument("--style", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    text = "".join(chr(c) for c in range(0x20, 0x7F)) + COMMON
    text += "".join(sorted(source_characters(args.sources)))

    options = subset.Options()
    options.layout_features = ["*"]  # the same shaping as the full font
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    # The source font's date, not the build's: the same texts give the same file.
    font = TTFont(args.font, fontNumber=args.index, lazy=False, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    missing = [c for c in text if ord(c) not in font.getBestCmap()]
    rename(font, args.family, args.style)

    # Written under a temporary name and renamed, so that the build never embeds a partial file. A
    # file that comes out as it was is left alone: the build then knows (restat) that the resource
    # embedding it need not be compiled again, as after most edits, which add no new character.
    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, suffix=".part")
    os.close(handle)
    try:
        font.save(temporary)
        if same_content(temporary, args.output):
            os.unlink(temporary)
        else:
            os.chmod(temporary, 0o644)
            os.replace(temporary, args.output)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    covered = len(text) - len(missing)
    print(f"{os.path.basename(args.output)}: {covered} characters, {len(font.getGlyphOrder())} glyphs"
          + (f"; not in the source font: {''.join(missing)}" if missing else ""))


if __name__ == "__main__":
    sys.exit(main())
