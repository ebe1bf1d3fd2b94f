"""Draws the program's own pictures: the logo (ui/public/logo.png, 512 x 512
RGBA), the picture shown where an image cannot be loaded
(ui/public/default-blurred.jpg, 1252 x 704, progressive), and the program's
icons in data/icons, all from the one logo: PNGs from 16 x 16 to 512 x 512
(128x128@2x.png is the 128 x 128 one at double density), icon.ico and
icon.icns holding those same pictures, and icon.svg, the same shapes as a
scalable drawing. Run with Pillow:
    python3 ui/art/make_pictures.py
"""

import os

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = os.path.join(HERE, "..", "public")
ICONS = os.path.join(HERE, "..", "..", "data", "icons")
SCALE = 4  # drawn large, then scaled down for smooth edges

# The logo in units of its 512 x 512 picture, shared by the pixel drawing and
# the scalable one. A gradient square with round corners; over it the mark: a
# wide V whose arms are pressed together towards the point, over two bars
# that stand for the file before it was made smaller, and a small arrow into
# the point of the V.
SIDE = 512
GRADIENT = ((37, 99, 235), (124, 58, 237))  # top left, bottom right
GRADIENT_CELLS = 64  # the gradient is drawn on this grid, then scaled up
SQUARE = ((16, 16, 496, 496), 112)  # box, corner radius
BARS = [((150, 118, 362, 146), 14, 110), ((190, 166, 322, 190), 12, 160)]  # box, radius, white's alpha
MARK = [[(118, 214), (190, 214), (256, 336), (322, 214), (394, 214), (290, 400), (222, 400)],
        [(238, 214), (274, 214), (256, 250)]]

# The icon files: each PNG is the logo at that size.
PNG_SIZES = {"16x16.png": 16, "24x24.png": 24, "32x32.png": 32, "48x48.png": 48, "64x64.png": 64,
             "128x128.png": 128, "128x128@2x.png": 256, "512x512.png": 512}


def gradient(size, top_left, bottom_right):
    w, h = size
    img = Image.new("RGBA", size)
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = (x + y) / (w + h - 2)
            px[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(top_left, bottom_right)) + (255,)
    return img


def logo(side=SIDE):
    big = side * SCALE
    u = big / SIDE  # one logo unit on the large canvas

    def box(b):
        return tuple(v * u for v in b)

    cells = gradient((GRADIENT_CELLS, GRADIENT_CELLS), *GRADIENT).resize((big, big), Image.BICUBIC)
    mask = Image.new("L", (big, big), 0)
    (square, radius) = SQUARE
    ImageDraw.Draw(mask).rounded_rectangle(box(square), radius=radius * u, fill=255)
    out = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    out.paste(cells, (0, 0), mask)

    d = ImageDraw.Draw(out)
    for b, radius, alpha in BARS:
        d.rounded_rectangle(box(b), radius=radius * u, fill=(255, 255, 255, alpha))
    for shape in MARK:
        d.polygon([(x * u, y * u) for x, y in shape], fill=(255, 255, 255, 255))
    return out.resize((side, side), Image.LANCZOS)


def svg():
    # The gradient's end colours sit at the centres of its first and last
    # cells, as in the pixel drawing. The bars replace the square beneath
    # them rather than lie over it (the pixel drawing writes them in place),
    # so the square is masked where they are.
    half = SIDE / GRADIENT_CELLS / 2
    (a, b) = GRADIENT
    (x0, y0, x1, y1), radius = SQUARE

    def rect(box, r, attrs):
        (bx0, by0, bx1, by1) = box
        return f'<rect x="{bx0}" y="{by0}" width="{bx1 - bx0}" height="{by1 - by0}" rx="{r}" {attrs}/>'

    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIDE}" height="{SIDE}" viewBox="0 0 {SIDE} {SIDE}">',
        '  <defs>',
        f'    <linearGradient id="face" gradientUnits="userSpaceOnUse" x1="{half:g}" y1="{half:g}" '
        f'x2="{SIDE - half:g}" y2="{SIDE - half:g}">',
        '      <stop offset="0" stop-color="#%02x%02x%02x"/>' % a,
        '      <stop offset="1" stop-color="#%02x%02x%02x"/>' % b,
        '    </linearGradient>',
        '    <mask id="bars" maskUnits="userSpaceOnUse" x="0" y="0" width="{0}" height="{0}">'.format(SIDE),
        f'      <rect x="0" y="0" width="{SIDE}" height="{SIDE}" fill="#ffffff"/>',
    ]
    for box, r, _ in BARS:
        lines.append('      ' + rect(box, r, 'fill="#000000"'))
    lines += [
        '    </mask>',
        '  </defs>',
        '  ' + rect(SQUARE[0], radius, 'fill="url(#face)" mask="url(#bars)"'),
    ]
    for box, r, alpha in BARS:
        lines.append('  ' + rect(box, r, f'fill="#ffffff" fill-opacity="{alpha / 255:.3f}"'))
    for shape in MARK:
        points = " ".join(f"{x},{y}" for x, y in shape)
        lines.append(f'  <polygon points="{points}" fill="#ffffff"/>')
    lines.append('</svg>')
    return "\n".join(lines) + "\n"


def icons(master):
    os.makedirs(ICONS, exist_ok=True)
    pictures = {}
    for name, size in PNG_SIZES.items():
        pictures[size] = master if size == SIDE else master.resize((size, size), Image.LANCZOS)
        pictures[size].save(os.path.join(ICONS, name), optimize=True)
    # Both hold exactly the pictures above; the ICNS also takes the logo
    # drawn at 1024 x 1024 for its largest entry rather than an enlargement.
    ico_sizes = [s for s in sorted(pictures) if s <= 256]
    pictures[256].save(os.path.join(ICONS, "icon.ico"), sizes=[(s, s) for s in ico_sizes],
                       append_images=[pictures[s] for s in ico_sizes])
    icns = [pictures[s] for s in (32, 64, 128, 256, 512)] + [logo(1024)]
    master.save(os.path.join(ICONS, "icon.icns"), append_images=icns)
    with open(os.path.join(ICONS, "icon.svg"), "w", encoding="utf-8") as f:
        f.write(svg())


def blurred():
    w, h = 1252, 704
    img = gradient((w // 4, h // 4), (15, 23, 42), (30, 41, 59)).resize((w, h), Image.BICUBIC)
    d = ImageDraw.Draw(img)
    for (cx, cy, r, colour) in [(300, 240, 260, (37, 99, 235, 255)), (860, 420, 300, (124, 58, 237, 255)),
                                (620, 120, 180, (16, 185, 129, 255)), (1080, 160, 160, (236, 72, 153, 255))]:
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=colour)
    img = img.filter(ImageFilter.GaussianBlur(120)).filter(ImageFilter.GaussianBlur(40))
    return img.convert("RGB")


if __name__ == "__main__":
    master = logo()
    master.save(os.path.join(PUBLIC, "logo.png"), optimize=True)
    icons(master)
    blurred().save(os.path.join(PUBLIC, "default-blurred.jpg"), quality=82, progressive=True, optimize=True)
