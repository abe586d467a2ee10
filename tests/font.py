"""The pictures' font, read from src/io/font.cpp, to read drawn text back."""

import os
import re

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "io", "font.cpp")
WIDTH = 5  # pixels a glyph, and a column of space after it
ADVANCE = 6
BASELINE = 7  # rows above the baseline; the rest are the descenders'


def _glyphs():
    """Each character's rows, from the top, as strings of "#" and "."."""
    names = {"space": " ", "backslash": "\\"}
    with open(SOURCE, encoding="utf-8") as f:
        text = f.read()
    glyphs = {}
    for m in re.finditer(r"\{((?:0x[0-9a-f]{2}, )*0x[0-9a-f]{2})\}, // (\S+)", text):
        rows = tuple("".join("#" if int(v, 16) >> (WIDTH - 1 - x) & 1 else "." for x in range(WIDTH))
                     for v in m.group(1).split(", "))
        glyphs[names.get(m.group(2), m.group(2))] = rows
    return glyphs


GLYPHS = _glyphs()
ROWS = len(GLYPHS["A"])
READING = {rows: c for c, rows in GLYPHS.items()}
