#!/usr/bin/env bash
# Renders the application's icons from src/desktop/icons/icon.svg: the PNGs
# the application configuration lists (32, 128 and 256 pixels), and the
# Windows and macOS containers holding those PNGs. Run after changing the
# drawing and commit the results (needs librsvg2-bin and python3).
set -euo pipefail
cd "$(dirname "$0")/../src/desktop/icons"
rsvg-convert -w 32 -h 32 icon.svg -o 32x32.png
rsvg-convert -w 128 -h 128 icon.svg -o 128x128.png
rsvg-convert -w 256 -h 256 icon.svg -o 128x128@2x.png
python3 - <<'PY'
import struct
pngs = [(32, open("32x32.png", "rb").read()), (128, open("128x128.png", "rb").read()),
        (256, open("128x128@2x.png", "rb").read())]
# ICO: a directory of PNG images (width and height 0 mean 256).
entries, offset = b"", 6 + 16 * len(pngs)
for size, data in pngs:
    side = size % 256
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(struct.pack("<HHH", 0, 1, len(pngs)) + entries + b"".join(d for _, d in pngs))
# ICNS: PNG elements of the types for 32, 128 and 256 pixels.
body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                for kind, (_, data) in zip((b"icp5", b"ic07", b"ic08"), pngs))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
