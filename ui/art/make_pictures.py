"""Draws the program's own pictures: the logo (ui/public/logo.png, 512 x 512
RGBA) and the picture shown where an image cannot be loaded
(ui/public/default-blurred.jpg, 1252 x 704, progressive). Run with Pillow:
    python3 ui/art/make_pictures.py
"""

import os

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = os.path.join(HERE, "..", "public")
SCALE = 4  # drawn large, then scaled down for smooth edges


def gradient(size, top_left, bottom_right):
    w, h = size
    img = Image.new("RGBA", size)
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = (x + y) / (w + h - 2)
            px[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(top_left, bottom_right)) + (255,)
    return img


def logo():
    side = 512 * SCALE
    small = gradient((64, 64), (37, 99, 235), (124, 58, 237)).resize((side, side), Image.BICUBIC)
    mask = Image.new("L", (side, side), 0)
    ImageDraw.Draw(mask).rounded_rectangle((16 * SCALE, 16 * SCALE, side - 16 * SCALE, side - 16 * SCALE),
                                           radius=112 * SCALE, fill=255)
    out = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    out.paste(small, (0, 0), mask)

    d = ImageDraw.Draw(out)
    s = SCALE
    # The mark: a wide V whose arms are pressed together towards the point,
    # over two bars that stand for the file before it was made smaller.
    d.rounded_rectangle((150 * s, 118 * s, 362 * s, 146 * s), radius=14 * s, fill=(255, 255, 255, 110))
    d.rounded_rectangle((190 * s, 166 * s, 322 * s, 190 * s), radius=12 * s, fill=(255, 255, 255, 160))
    v = [(118, 214), (190, 214), (256, 336), (322, 214), (394, 214), (290, 400), (222, 400)]
    d.polygon([(x * s, y * s) for x, y in v], fill=(255, 255, 255, 255))
    # A small arrow into the point of the V.
    d.polygon([(238 * s, 214 * s), (274 * s, 214 * s), (256 * s, 250 * s)], fill=(255, 255, 255, 255))
    return out.resize((512, 512), Image.LANCZOS)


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
    logo().save(os.path.join(PUBLIC, "logo.png"), optimize=True)
    blurred().save(os.path.join(PUBLIC, "default-blurred.jpg"), quality=82, progressive=True, optimize=True)
