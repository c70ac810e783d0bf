"""Writes test pictures in every format the decoder reads, with Pillow,
ImageMagick and exiftool, and beside each one the pixels it must decode to.

Usage: write_pictures.py OUTDIR

OUTDIR/manifest.txt gets one line a picture: "name file tolerance". The
expected pixels go to OUTDIR/name.expect: width and height as 32-bit little
endian numbers, then RGBA bytes row by row. Lossless files expect the
pixels they were written from; lossy ones (JPEG, lossy WebP) expect
Pillow's own decoding of the file, turned as its EXIF orientation says.
"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image, ImageOps

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
W, H = 37, 23
rng = np.random.default_rng(6)
manifest = []


def base_rgb():
    y, x = np.mgrid[0:H, 0:W]
    r = (x * 255 // (W - 1)).astype(np.uint8)
    g = (y * 255 // (H - 1)).astype(np.uint8)
    b = rng.integers(0, 256, (H, W), dtype=np.uint8)
    return np.dstack([r, g, b])


def base_alpha():
    y, x = np.mgrid[0:H, 0:W]
    a = ((x + y) * 255 // (W + H - 2)).astype(np.uint8)
    a[0, 0] = 0
    a[1, 1] = 254
    return a


RGB = base_rgb()
RGBA = np.dstack([RGB, base_alpha()])


def rgba_of(img):
    return np.asarray(img.convert("RGBA"))


def expect(name, filename, pixels, tolerance=0):
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    h, w = pixels.shape[:2]
    with open(os.path.join(out, name + ".expect"), "wb") as f:
        f.write(struct.pack("<II", w, h))
        f.write(pixels.tobytes())
    manifest.append(f"{name} {filename} {tolerance}")


def path(filename):
    return os.path.join(out, filename)


def magick(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True)


def opaque(rgb):
    return np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])


def grey_rgba(g, a=None):
    a = np.full(g.shape, 255, np.uint8) if a is None else a
    return np.dstack([g, g, g, a])


def pillow_decoded(filename, transpose=False):
    img = Image.open(path(filename))
    img.load()
    if transpose:
        img = ImageOps.exif_transpose(img)
    return rgba_of(img)


src_rgb = Image.fromarray(RGB, "RGB")
src_rgba = Image.fromarray(RGBA, "RGBA")
grey = np.asarray(src_rgb.convert("L"))
src_grey = Image.fromarray(grey, "L")
src_pal = src_rgb.quantize(colors=200)
pal_rgb = np.asarray(src_pal.convert("RGB"))

# 16-bit samples with values that do not sit on multiples of 257, so that
# the scaling to 8 bits is exercised.
deep = rng.integers(0, 65536, (H, W, 4), dtype=np.uint16)
deep_expected = ((deep.astype(np.uint32) + 128) // 257).astype(np.uint8)


def write_pam16(filename, samples, tupltype):
    h, w, depth = samples.shape
    header = (f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 65535\n"
              f"TUPLTYPE {tupltype}\nENDHDR\n").encode()
    with open(path(filename), "wb") as f:
        f.write(header + samples.astype(">u2").tobytes())


write_pam16("deep_rgb.pam", deep[:, :, :3], "RGB")
write_pam16("deep_rgba.pam", deep, "RGB_ALPHA")

# PNG
src_rgb.save(path("rgb8.png"))
expect("png_rgb8", "rgb8.png", opaque(RGB))
src_rgba.save(path("rgba8.png"))
expect("png_rgba8", "rgba8.png", RGBA)
src_grey.save(path("grey8.png"))
expect("png_grey8", "grey8.png", grey_rgba(grey))
Image.fromarray(np.dstack([grey, RGBA[:, :, 3]]), "LA").save(path("grey_alpha.png"))
expect("png_grey_alpha", "grey_alpha.png", grey_rgba(grey, RGBA[:, :, 3]))
src_grey.point(lambda v: 255 if v > 127 else 0).convert("1").save(path("bilevel.png"))
bilevel = np.where(grey > 127, 255, 0).astype(np.uint8)
expect("png_bilevel", "bilevel.png", grey_rgba(bilevel))
src_pal.save(path("palette.png"))
expect("png_palette", "palette.png", opaque(pal_rgb))
pal_trns = src_pal.copy()
pal_trns.info["transparency"] = 3
pal_trns.save(path("palette_trns.png"), transparency=3)
expect("png_palette_trns", "palette_trns.png", rgba_of(pal_trns))
grey16 = deep[:, :, 0]
Image.fromarray(grey16, "I;16").save(path("grey16.png"))
expect("png_grey16", "grey16.png", grey_rgba(deep_expected[:, :, 0]))
magick(path("deep_rgb.pam"), "-depth", "16", path("rgb16.png"))
expect("png_rgb16", "rgb16.png", opaque(deep_expected[:, :, :3]))
magick(path("deep_rgba.pam"), "-depth", "16", path("rgba16.png"))
expect("png_rgba16", "rgba16.png", deep_expected)
magick(path("rgba8.png"), "-interlace", "PNG", path("interlaced.png"))
expect("png_interlaced", "interlaced.png", RGBA)

# One pixel: alpha 254 is transparency, 255 is not.
for a in (254, 255):
    Image.fromarray(np.array([[[9, 8, 7, a]]], np.uint8), "RGBA").save(path(f"alpha{a}.png"))
    expect(f"png_one_pixel_alpha{a}", f"alpha{a}.png", np.array([[[9, 8, 7, a]]], np.uint8))

# An EXIF orientation in PNG's eXIf chunk and in WebP's EXIF chunk.
turned = Image.Exif()
turned[0x0112] = 8
src_rgb.save(path("exif8.png"), exif=turned.tobytes())
expect("png_exif8", "exif8.png", opaque(np.rot90(RGB, 1)))
src_rgb.save(path("exif8.webp"), lossless=True, exif=turned.tobytes())
expect("webp_exif8", "exif8.webp", opaque(np.rot90(RGB, 1)))

# JPEG
src_rgb.save(path("photo.jpg"), quality=92)
expect("jpeg_rgb", "photo.jpg", pillow_decoded("photo.jpg"), 1)
src_rgb.save(path("progressive.jpg"), quality=92, progressive=True)
expect("jpeg_progressive", "progressive.jpg", pillow_decoded("progressive.jpg"), 1)
src_grey.save(path("grey.jpg"), quality=92)
expect("jpeg_grey", "grey.jpg", pillow_decoded("grey.jpg"), 1)
src_rgb.convert("CMYK").save(path("cmyk_pillow.jpg"), quality=95)
expect("jpeg_cmyk_pillow", "cmyk_pillow.jpg", pillow_decoded("cmyk_pillow.jpg"), 2)
magick(path("rgb8.png"), "-colorspace", "CMYK", "-quality", "95", path("cmyk_magick.jpg"))
expect("jpeg_cmyk_magick", "cmyk_magick.jpg", pillow_decoded("cmyk_magick.jpg"), 2)
for orientation in range(2, 9):
    name = f"exif{orientation}.jpg"
    src_rgb.save(path(name), quality=92)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-n",
                    f"-Orientation={orientation}", path(name)], check=True)
    expect(f"jpeg_exif{orientation}", name, pillow_decoded(name, transpose=True), 1)

# GIF: Pillow interlaces pictures of 16 rows or more; ImageMagick writes
# the 87a version when asked and plain rows by default.
src_pal.save(path("pillow.gif"))
expect("gif89a_interlaced", "pillow.gif", opaque(pal_rgb))
magick(path("palette.png"), "-interlace", "none", "GIF87:" + path("magick87a.gif"))
with open(path("magick87a.gif"), "rb") as f:
    assert f.read(6) == b"GIF87a"
expect("gif87a", "magick87a.gif", opaque(pal_rgb))
src_pal.save(path("transparent.gif"), transparency=3)
trns = opaque(pal_rgb)
trns[np.asarray(src_pal) == 3] = 0
expect("gif_transparent", "transparent.gif", trns)
second = Image.fromarray(255 - RGB, "RGB").quantize(colors=64)
src_pal.save(path("animated.gif"), save_all=True, append_images=[second], duration=100)
expect("gif_animated_first", "animated.gif", opaque(pal_rgb))

# WebP
src_rgb.save(path("lossless.webp"), lossless=True)
expect("webp_lossless", "lossless.webp", opaque(RGB))
src_rgba.save(path("lossless_alpha.webp"), lossless=True, exact=True)
expect("webp_lossless_alpha", "lossless_alpha.webp", RGBA)
src_rgb.save(path("lossy.webp"), quality=90)
expect("webp_lossy", "lossy.webp", pillow_decoded("lossy.webp"), 2)
Image.fromarray(255 - RGB, "RGB").save(path("animated.webp"), save_all=True,
                                       append_images=[src_rgb], lossless=True, duration=100)
expect("webp_animated_first", "animated.webp", opaque(255 - RGB))

# TIFF in both byte orders and the common layouts
src_rgb.save(path("little.tif"))
with open(path("little.tif"), "rb") as f:
    assert f.read(2) == b"II"
expect("tiff_little_endian", "little.tif", opaque(RGB))
magick(path("rgb8.png"), "-define", "tiff:endian=msb", path("big.tif"))
with open(path("big.tif"), "rb") as f:
    assert f.read(2) == b"MM"
expect("tiff_big_endian", "big.tif", opaque(RGB))
src_rgba.save(path("rgba.tif"))
expect("tiff_rgba", "rgba.tif", RGBA)
src_grey.save(path("grey.tif"))
expect("tiff_grey", "grey.tif", grey_rgba(grey))
src_pal.save(path("palette.tif"))
expect("tiff_palette", "palette.tif", opaque(pal_rgb))
src_rgb.save(path("lzw.tif"), compression="tiff_lzw")
expect("tiff_lzw", "lzw.tif", opaque(RGB))
magick(path("deep_rgb.pam"), "-depth", "16", path("rgb16.tif"))
expect("tiff_rgb16", "rgb16.tif", opaque(deep_expected[:, :, :3]))
magick(path("rgb8.png"), "-define", "tiff:tile-geometry=16x16", path("tiled.tif"))
expect("tiff_tiled", "tiled.tif", opaque(RGB))
src_rgb.convert("CMYK").save(path("cmyk.tif"))
expect("tiff_cmyk", "cmyk.tif", pillow_decoded("cmyk.tif"), 1)
magick(path("rgb8.png"), path("grey8.png"), path("pages.tif"))
expect("tiff_first_page", "pages.tif", opaque(RGB))
src_rgb.save(path("oriented.tif"))
subprocess.run(["exiftool", "-q", "-overwrite_original", "-n", "-IFD0:Orientation=6",
                path("oriented.tif")], check=True)
expect("tiff_orientation6", "oriented.tif", opaque(np.rot90(RGB, -1)))

# BMP and TGA
src_rgb.save(path("rgb.bmp"))
expect("bmp_rgb24", "rgb.bmp", opaque(RGB))
src_pal.save(path("palette.bmp"))
expect("bmp_palette", "palette.bmp", opaque(pal_rgb))
magick(path("rgba8.png"), "BMP3:" + path("magick.bmp"))
expect("bmp_magick", "magick.bmp", opaque(RGB))
src_rgb.save(path("rgb.tga"))
expect("tga_rgb", "rgb.tga", opaque(RGB))
src_rgba.save(path("rgba.tga"))
expect("tga_rgba", "rgba.tga", RGBA)
src_rgba.save(path("rle.tga"), compression="tga_rle")
expect("tga_rle", "rle.tga", RGBA)
# ImageMagick marks its rows as running from the bottom; Pillow reads the
# file as that header says.
magick(path("rgb8.png"), path("magick.tga"))
expect("tga_magick", "magick.tga", pillow_decoded("magick.tga"))

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
