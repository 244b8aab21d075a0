# SPDX-License-Identifier: MIT
"""Writes the SVG sources of the launcher's artwork.

Everything is drawn from code with fixed random seeds, so the same script
always produces the same pictures. tools/art/render rasterises the SVGs into
web/img/*.webp and cmake/telvo.ico.

Usage: python3 scenes.py --out DIR [--cinzel FONT]

--cinzel points at the Cinzel variable font from tools/fonts/node_modules; the
wordmark of logo_big is set in it, turned into outlines here so that the
rasteriser never needs the font itself.
"""

import argparse
import math
import os
import random
import sys

W, H = 1600, 1000

GROUND = "#07110c"
GOLD_LIGHT = "#E3C77A"
GOLD = "#C9A04E"
GOLD_DARK = "#9E7A32"


def n(x):
    """Short, stable number formatting for path data."""
    s = f"{x:.1f}"
    if s.endswith(".0"):
        s = s[:-2]
    return "0" if s == "-0" else s


def pts(points):
    return " ".join(f"{n(x)},{n(y)}" for x, y in points)


# ---------------------------------------------------------------------------
# Landscape pieces.

class Ridge:
    """A mountain or hill line made by midpoint displacement."""

    def __init__(self, rng, y, amp, steps=7, rough=0.52, x0=-20, x1=W + 20):
        heights = [y + rng.uniform(-amp, amp) * 0.4, y + rng.uniform(-amp, amp) * 0.4]
        disp = amp
        for _ in range(steps):
            nxt = []
            for a, b in zip(heights, heights[1:]):
                nxt += [a, (a + b) / 2 + rng.uniform(-disp, disp)]
            nxt.append(heights[-1])
            heights = nxt
            disp *= rough
        self.x0, self.x1 = x0, x1
        self.heights = heights

    def y_at(self, x):
        t = (x - self.x0) / (self.x1 - self.x0) * (len(self.heights) - 1)
        t = min(max(t, 0), len(self.heights) - 1.0001)
        i = int(t)
        f = t - i
        return self.heights[i] * (1 - f) + self.heights[i + 1] * f

    def points(self):
        count = len(self.heights)
        return [(self.x0 + (self.x1 - self.x0) * i / (count - 1), h) for i, h in enumerate(self.heights)]

    def path(self, bottom=H + 20):
        p = self.points()
        return f"M{n(p[0][0])},{n(bottom)} L{pts(p)} L{n(p[-1][0])},{n(bottom)} Z"


def pine(x, base, h, w, rng):
    """A fir silhouette: stacked, slightly ragged tiers on a short trunk."""
    tiers = 4 + int(h / 60)
    top = base - h
    right, left = [], []
    for k in range(tiers):
        y_tip = top + h * 0.86 * (k + 1) / tiers
        half = w / 2 * (0.35 + 0.65 * (k + 1) / tiers) * rng.uniform(0.85, 1.1)
        y_in = y_tip - h * 0.86 / tiers * 0.45
        right += [(x + half * 0.45, y_in), (x + half, y_tip)]
        left += [(x - half * 0.45, y_in), (x - half, y_tip)]
    trunk = max(1.5, w * 0.06)
    outline = [(x, top)] + right + [(x + trunk, base - h * 0.12), (x + trunk, base + 2),
                                   (x - trunk, base + 2), (x - trunk, base - h * 0.12)] + left[::-1]
    return f"M{pts(outline)} Z"


def forest(rng, ridge, x0, x1, hmin, hmax, density=1.0):
    parts = []
    x = x0
    while x < x1:
        h = rng.uniform(hmin, hmax)
        parts.append(pine(x, ridge.y_at(x) + h * 0.08, h, h * rng.uniform(0.32, 0.42), rng))
        x += h * rng.uniform(0.16, 0.34) / density
    return " ".join(parts)


def island(rng, cx, top, width, depth):
    """Outline of a floating rock: a bumpy top and a ragged cone below."""
    left, right = cx - width / 2, cx + width / 2
    top_pts = []
    steps = 14
    for i in range(steps + 1):
        x = left + width * i / steps
        bump = 0 if i in (0, steps) else rng.uniform(-depth * 0.04, depth * 0.02)
        top_pts.append((x, top + bump))
    under = []
    steps = 16
    for i in range(1, steps):
        t = i / steps
        # Narrow toward the tip with a soft curve; jag the edge.
        x = right - width * t
        spread = math.sin(math.pi * t) ** 0.8
        y = top + depth * spread * rng.uniform(0.82, 1.0) + depth * 0.08
        x += rng.uniform(-width * 0.02, width * 0.02)
        under.append((x, y))
    # Pull the middle down to a point.
    mid = len(under) // 2
    under[mid] = (cx + rng.uniform(-width * 0.06, width * 0.06), top + depth * 1.12)
    return top_pts, under


def island_path(top_pts, under):
    return f"M{pts(top_pts)} L{pts(under)} Z"


def stars(rng, count, ymax, rmax=1.6):
    out = []
    for _ in range(count):
        x, y = rng.uniform(0, W), rng.uniform(0, ymax) ** 1.15 / ymax ** 0.15
        r = rng.uniform(0.4, rmax) if rng.random() < 0.85 else rng.uniform(rmax, rmax * 1.6)
        o = rng.uniform(0.25, 0.9) * (1 - y / ymax * 0.7)
        out.append(f'<circle cx="{n(x)}" cy="{n(y)}" r="{n(r)}" opacity="{o:.2f}"/>')
    return f'<g fill="#f3e6bf">{"".join(out)}</g>'


def sky_defs(top, mid, horizon, glow_x, glow_y, glow_r, glow_o):
    return f"""
  <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="{top}"/>
    <stop offset="0.55" stop-color="{mid}"/>
    <stop offset="1" stop-color="{horizon}"/>
  </linearGradient>
  <radialGradient id="glow" cx="{glow_x}" cy="{glow_y}" r="{glow_r}" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="{GOLD_LIGHT}" stop-opacity="{glow_o}"/>
    <stop offset="0.35" stop-color="{GOLD}" stop-opacity="{glow_o * 0.35:.3f}"/>
    <stop offset="1" stop-color="{GOLD_DARK}" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="vignette" cx="800" cy="470" r="980" gradientUnits="userSpaceOnUse">
    <stop offset="0.55" stop-color="#000" stop-opacity="0"/>
    <stop offset="1" stop-color="#000" stop-opacity="0.7"/>
  </radialGradient>
  <linearGradient id="rock" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#1b2e22"/>
    <stop offset="0.25" stop-color="#0e1c14"/>
    <stop offset="1" stop-color="#050b08"/>
  </linearGradient>
  <linearGradient id="mist" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#4d6b55" stop-opacity="0"/>
    <stop offset="0.5" stop-color="#4d6b55" stop-opacity="0.22"/>
    <stop offset="1" stop-color="#4d6b55" stop-opacity="0"/>
  </linearGradient>
  <filter id="soft" x="-20%" y="-20%" width="140%" height="140%"><feGaussianBlur stdDeviation="3"/></filter>
  <filter id="blur12" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="12"/></filter>
  <filter id="blur30" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="30"/></filter>"""


def svg(defs, body, width=W, height=H):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n<defs>{defs}\n</defs>\n{body}\n</svg>\n')


def city(rng, x0, x1, base, hmax):
    """Towers, domes and spires along a line; some of them broken."""
    parts = []
    lights = []
    x = x0
    while x < x1:
        w = rng.uniform(14, 34)
        h = rng.uniform(0.25, 1.0) * hmax * (0.6 + 0.4 * math.sin(math.pi * (x - x0) / (x1 - x0)))
        kind = rng.random()
        if kind < 0.45:
            parts.append(f"M{n(x)},{n(base)} V{n(base - h)} L{n(x + w / 2)},{n(base - h - w * 1.4)} "
                         f"L{n(x + w)},{n(base - h)} V{n(base)} Z")
        elif kind < 0.7:
            r = w / 2
            parts.append(f"M{n(x)},{n(base)} V{n(base - h)} A{n(r)},{n(r * 1.1)} 0 0 1 {n(x + w)},{n(base - h)} "
                         f"V{n(base)} Z")
            parts.append(f"M{n(x + r - 1.2)},{n(base - h - r * 1.1 + 1)} h2.4 v-{n(r * 0.9)} h-2.4 Z")
        elif kind < 0.85:
            # A broken tower: a slanted, jagged top.
            a, b = rng.uniform(0.5, 1.0), rng.uniform(0.3, 0.8)
            parts.append(f"M{n(x)},{n(base)} V{n(base - h * a)} L{n(x + w * 0.35)},{n(base - h * b - 8)} "
                         f"L{n(x + w * 0.6)},{n(base - h * (a + b) / 2)} L{n(x + w)},{n(base - h * b)} V{n(base)} Z")
        else:
            parts.append(f"M{n(x)},{n(base)} V{n(base - h)} h{n(w * 0.2)} v-6 h{n(w * 0.2)} v6 h{n(w * 0.2)} "
                         f"v-6 h{n(w * 0.2)} v6 h{n(w * 0.2)} V{n(base)} Z")
        for _ in range(int(h / 22)):
            if rng.random() < 0.35:
                lights.append(f'<rect x="{n(x + rng.uniform(0.2, 0.7) * w)}" y="{n(base - rng.uniform(0.15, 0.85) * h)}" '
                              f'width="2.2" height="3.6"/>')
        x += w + rng.uniform(-6, 6)
    return " ".join(parts), "".join(lights)


# ---------------------------------------------------------------------------
# The three backgrounds.

def bg1():
    """The fallen capital: a tilted sky island shedding its ruins."""
    rng = random.Random(1101)
    defs = sky_defs("#020605", "#0a1a12", "#1a2f20", 430, 250, 520, 0.55)
    far = Ridge(rng, 640, 130)
    mid = Ridge(rng, 730, 80, rough=0.5)
    near = Ridge(rng, 860, 50, rough=0.45)
    cx, top, wid, dep = 1060, 330, 560, 300
    top_pts, under = island(rng, cx, top, wid, dep)
    towers, lights = city(rng, cx - wid / 2 + 30, cx + wid / 2 - 30, top + 4, 150)
    debris = []
    for i in range(34):
        t = rng.random() ** 1.4
        x = cx - 40 - t * 520 + rng.uniform(-60, 60)
        y = top + dep * 0.9 + t * 430 + rng.uniform(-40, 40)
        s = (1 - t) * 18 + rng.uniform(2, 7)
        a = rng.uniform(0, math.pi)
        shard = [(x + s * math.cos(a + k * 2.1 + rng.uniform(-0.4, 0.4)),
                  y + s * math.sin(a + k * 2.1 + rng.uniform(-0.4, 0.4)) * 0.8) for k in range(3)]
        debris.append(f"M{pts(shard)} Z")
    embers = "".join(
        f'<circle cx="{n(cx - 60 - t * 480 + rng.uniform(-50, 50))}" cy="{n(top + dep + t * 380 + rng.uniform(-40, 40))}" '
        f'r="{n(rng.uniform(0.8, 2.2))}" opacity="{rng.uniform(0.3, 0.9):.2f}"/>'
        for t in (rng.random() for _ in range(40)))
    crack = [(cx - 90, top + 18)]
    for k in range(7):
        px, py = crack[-1]
        crack.append((px + rng.uniform(-14, 26), py + dep * 0.11))
    body = f"""
<rect width="{W}" height="{H}" fill="url(#sky)"/>
{stars(rng, 220, 620)}
<rect width="{W}" height="{H}" fill="url(#glow)"/>
<mask id="crescent"><circle cx="430" cy="250" r="92" fill="#fff"/><circle cx="468" cy="230" r="86" fill="#000"/></mask>
<circle cx="430" cy="250" r="92" fill="{GOLD_LIGHT}" opacity="0.12"/>
<circle cx="430" cy="250" r="92" fill="{GOLD_LIGHT}" opacity="0.9" mask="url(#crescent)"/>
<path d="{far.path()}" fill="#102419"/>
<rect x="0" y="560" width="{W}" height="220" fill="url(#mist)"/>
<path d="{mid.path()}" fill="#0b1b13"/>
<path d="M{n(cx - 40)},{n(top + dep)} C {n(cx - 200)},{n(top + dep + 180)} {n(cx - 420)},{n(top + dep + 250)} {n(cx - 560)},{n(top + dep + 420)}"
      stroke="#6b6a4a" stroke-width="70" fill="none" opacity="0.16" filter="url(#blur30)"/>
<g transform="rotate(-13 {cx} {top + dep / 2})">
  <ellipse cx="{cx}" cy="{top + 10}" rx="{wid * 0.62}" ry="120" fill="{GOLD}" opacity="0.14" filter="url(#blur30)"/>
  <path d="{towers}" fill="#07110c"/>
  <g fill="{GOLD_LIGHT}" opacity="0.8">{lights}</g>
  <path d="{island_path(top_pts, under)}" fill="url(#rock)"/>
  <polyline points="{pts(top_pts)}" fill="none" stroke="{GOLD}" stroke-width="3" opacity="0.55" filter="url(#soft)"/>
  <polyline points="{pts(crack)}" fill="none" stroke="{GOLD_LIGHT}" stroke-width="3" opacity="0.7" filter="url(#soft)"/>
  <polyline points="{pts(crack)}" fill="none" stroke="#fff3cf" stroke-width="1" opacity="0.8"/>
</g>
<path d="{' '.join(debris)}" fill="#0a150f" stroke="{GOLD_DARK}" stroke-width="0.8" stroke-opacity="0.5"/>
<g fill="{GOLD_LIGHT}">{embers}</g>
<path d="{near.path()}" fill="{GROUND}"/>
<path d="{forest(rng, near, -10, 560, 60, 150)} {forest(rng, near, 1180, 1620, 50, 130)}" fill="#040a07"/>
<path d="{forest(rng, near, 560, 1180, 25, 60, 0.7)}" fill="#050c08"/>
<rect width="{W}" height="{H}" fill="url(#vignette)"/>"""
    return svg(defs, body)


def bg2():
    """A floating island with a keep, a tree and a falling stream."""
    rng = random.Random(2202)
    defs = sky_defs("#020705", "#0b1d14", "#203726", 980, 330, 620, 0.42) + f"""
  <linearGradient id="fall" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#e9dcae" stop-opacity="0.75"/>
    <stop offset="1" stop-color="#e9dcae" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="keep" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#0a150f"/>
    <stop offset="1" stop-color="#142619"/>
  </linearGradient>"""
    far = Ridge(rng, 610, 150)
    mid = Ridge(rng, 720, 90)
    near_l = Ridge(rng, 860, 60)
    cx, top, wid, dep = 930, 400, 520, 330
    top_pts, under = island(rng, cx, top, wid, dep)
    roots = []
    for _ in range(26):
        x = rng.uniform(cx - wid * 0.33, cx + wid * 0.33)
        y0 = top + dep * 0.5 * rng.uniform(0.6, 1.0)
        ln = rng.uniform(40, 150)
        roots.append(f"M{n(x)},{n(y0)} q{n(rng.uniform(-20, 20))},{n(ln / 2)} {n(rng.uniform(-12, 12))},{n(ln)}")
    kx, ky = cx - 40, top + 2
    keep = (f"M{kx - 70},{ky} V{ky - 70} h10 v-8 h10 v8 h10 v-8 h10 v8 h10 V{ky - 70} "
            f"h10 V{ky - 150} l26,-70 l26,70 V{ky - 70} h10 v-8 h10 v8 h10 v-8 h10 v8 h10 V{ky} Z "
            f"M{kx + 60},{ky} V{ky - 105} l16,-44 l16,44 V{ky} Z "
            f"M{kx - 96},{ky} V{ky - 90} l14,-38 l14,38 V{ky} Z")
    windows = "".join(f'<rect x="{n(kx + dx)}" y="{n(ky - dy)}" width="3.2" height="6"/>'
                      for dx, dy in ((-1, 118), (6, 95), (-12, 60), (70, 80), (-86, 62), (18, 42)))
    tree_x, tree_y = cx + 140, top + 2
    canopy = "".join(
        f'<circle cx="{n(tree_x + rng.uniform(-46, 46))}" cy="{n(tree_y - 95 + rng.uniform(-38, 26))}" r="{n(rng.uniform(22, 38))}"/>'
        for _ in range(12))
    small = []
    for sx, sy, sw, sd, seed in ((330, 300, 170, 120, 1), (1350, 240, 120, 90, 2), (1240, 560, 90, 70, 3),
                                 (560, 560, 70, 55, 4)):
        srng = random.Random(seed * 77)
        t_pts, u_pts = island(srng, sx, sy, sw, sd)
        small.append(f'<path d="{island_path(t_pts, u_pts)}" fill="url(#rock)"/>')
        small.append(f'<polyline points="{pts(t_pts)}" fill="none" stroke="{GOLD}" stroke-width="2" opacity="0.45"/>')
        edge = Ridge(srng, sy, 2, steps=3, x0=sx - sw / 2, x1=sx + sw / 2)
        small.append(f'<path d="{forest(srng, edge, sx - sw * 0.35, sx + sw * 0.35, sw * 0.12, sw * 0.3)}" fill="#06100b"/>')
    body = f"""
<rect width="{W}" height="{H}" fill="url(#sky)"/>
{stars(rng, 200, 560)}
<rect width="{W}" height="{H}" fill="url(#glow)"/>
<path d="{far.path()}" fill="#11261a"/>
<rect x="0" y="590" width="{W}" height="240" fill="url(#mist)"/>
<path d="{mid.path()}" fill="#0c1c14"/>
<rect x="0" y="700" width="{W}" height="200" fill="url(#mist)" opacity="0.8"/>
{''.join(small)}
<ellipse cx="{cx}" cy="{top - 40}" rx="{wid * 0.7}" ry="150" fill="{GOLD}" opacity="0.12" filter="url(#blur30)"/>
<path d="{' '.join(roots)}" stroke="#0b1710" stroke-width="2.2" fill="none"/>
<rect x="{cx + wid * 0.28}" y="{top + 10}" width="14" height="520" fill="url(#fall)" filter="url(#soft)"/>
<rect x="{cx + wid * 0.28 + 4}" y="{top + 10}" width="5" height="420" fill="url(#fall)"/>
<ellipse cx="{cx + wid * 0.28 + 7}" cy="{top + 520}" rx="90" ry="26" fill="#cfd8c0" opacity="0.12" filter="url(#blur12)"/>
<path d="{island_path(top_pts, under)}" fill="url(#rock)"/>
<path d="{keep}" fill="url(#keep)"/>
<g fill="{GOLD_LIGHT}">{windows}</g>
<path d="M{n(tree_x - 5)},{n(tree_y)} l3,-80 l4,0 l3,80 Z" fill="#0a140e"/>
<g fill="#0a160f">{canopy}</g>
<polyline points="{pts(top_pts)}" fill="none" stroke="{GOLD_LIGHT}" stroke-width="2.5" opacity="0.5" filter="url(#soft)"/>
<path d="{near_l.path()}" fill="{GROUND}"/>
<path d="{forest(rng, near_l, -10, 520, 70, 190)} {forest(rng, near_l, 1240, 1620, 70, 180)}" fill="#040a07"/>
<path d="{forest(rng, near_l, 520, 1240, 20, 50, 0.6)}" fill="#050c08"/>
<rect width="{W}" height="{H}" fill="url(#vignette)"/>"""
    return svg(defs, body)


def bg3():
    """A still shore at dusk: a dark forest, the last light on the water."""
    rng = random.Random(3303)
    horizon = 600
    defs = sky_defs("#020605", "#0b1c13", "#3a4a2e", 880, horizon, 700, 0.6) + f"""
  <linearGradient id="water" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#1b2c20"/>
    <stop offset="0.3" stop-color="#0b1812"/>
    <stop offset="1" stop-color="#040907"/>
  </linearGradient>
  <linearGradient id="reflect" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="{GOLD_LIGHT}" stop-opacity="0.55"/>
    <stop offset="1" stop-color="{GOLD}" stop-opacity="0"/>
  </linearGradient>
  <clipPath id="waterclip"><rect x="0" y="{horizon}" width="{W}" height="{H - horizon}"/></clipPath>"""
    far = Ridge(rng, horizon - 40, 70)
    shore = Ridge(rng, horizon - 4, 6, steps=6)
    glints = []
    for _ in range(150):
        y = horizon + 6 + (rng.random() ** 1.8) * (H - horizon - 40)
        spread = 40 + (y - horizon) * 0.55
        x = 880 + rng.gauss(0, spread * 0.45)
        ln = rng.uniform(8, 40) * (1 + (y - horizon) / 300)
        o = 0.8 * (1 - (y - horizon) / (H - horizon)) * rng.uniform(0.3, 1)
        glints.append(f'<rect x="{n(x - ln / 2)}" y="{n(y)}" width="{n(ln)}" height="{n(1 + (y - horizon) / 250)}" '
                      f'opacity="{o:.2f}"/>')
    land = Ridge(rng, 560, 50, steps=6, x0=-20, x1=560)
    land_pts = land.points()
    land_path = (f"M-20,{H + 20} L{pts(land_pts)} "
                 f"C 640,{land.y_at(560) + 90} 640,{H - 170} 760,{H - 110} L 1000,{H - 60} L 1000,{H + 20} Z")
    rocks = "".join(
        f'<ellipse cx="{n(x)}" cy="{n(y)}" rx="{n(rx)}" ry="{n(rx * 0.45)}"/>'
        for x, y, rx in ((1180, 930, 70), (1290, 960, 110), (1460, 915, 60), (1540, 970, 90), (960, 980, 40)))
    reeds = " ".join(
        f"M{n(x)},{n(990)} q{n(rng.uniform(-8, 8))},{n(-h / 2)} {n(rng.uniform(-14, 14))},{n(-h)}"
        for x, h in ((rng.uniform(1120, 1600), rng.uniform(30, 110)) for _ in range(60)))
    fireflies = "".join(
        f'<circle cx="{n(rng.uniform(120, 900))}" cy="{n(rng.uniform(560, 900))}" r="{n(rng.uniform(1.2, 2.6))}" '
        f'opacity="{rng.uniform(0.4, 0.95):.2f}"/>' for _ in range(26))
    t_pts, u_pts = island(rng, 1320, 230, 150, 110)
    ruin = (f"M1290,230 V170 l6,-8 l6,10 V150 h8 v-6 h6 v6 h8 V200 l10,-14 V230 Z "
            f"M1345,230 V190 l10,-22 l10,22 V230 Z")
    body = f"""
<rect width="{W}" height="{H}" fill="url(#sky)"/>
{stars(rng, 170, 460)}
<rect width="{W}" height="{horizon}" fill="url(#glow)"/>
<circle cx="880" cy="{horizon - 40}" r="150" fill="{GOLD_LIGHT}" opacity="0.18" filter="url(#blur30)"/>
<circle cx="880" cy="{horizon - 34}" r="58" fill="#f1dc9a" opacity="0.95"/>
<ellipse cx="1320" cy="230" rx="120" ry="60" fill="{GOLD}" opacity="0.12" filter="url(#blur30)"/>
<path d="{ruin}" fill="#07110c"/>
<path d="{island_path(t_pts, u_pts)}" fill="url(#rock)"/>
<polyline points="{pts(t_pts)}" fill="none" stroke="{GOLD}" stroke-width="1.5" opacity="0.6"/>
<path d="{far.path(horizon + 2)}" fill="#142a1d"/>
<path d="{shore.path(horizon + 2)}" fill="#0a170f"/>
<path d="{forest(rng, shore, -10, 1620, 16, 44, 1.2)}" fill="#08130d"/>
<rect x="0" y="{horizon}" width="{W}" height="{H - horizon}" fill="url(#water)"/>
<g clip-path="url(#waterclip)">
  <g transform="translate(0 {2 * horizon}) scale(1 -1)" opacity="0.35" filter="url(#soft)">
    <path d="{far.path(horizon + 2)}" fill="#142a1d"/>
    <path d="{forest(random.Random(3), shore, -10, 1620, 16, 44, 1.2)}" fill="#08130d"/>
  </g>
  <rect x="700" y="{horizon}" width="360" height="{H - horizon}" fill="url(#reflect)" opacity="0.35" filter="url(#blur30)"/>
  <g fill="{GOLD_LIGHT}">{''.join(glints)}</g>
</g>
<rect x="0" y="{horizon - 30}" width="{W}" height="80" fill="url(#mist)"/>
<path d="{land_path}" fill="{GROUND}"/>
<path d="{forest(rng, land, -10, 520, 130, 320, 1.1)}" fill="#030806"/>
<g fill="#040a07">{rocks}</g>
<path d="{reeds}" stroke="#050c08" stroke-width="2.4" fill="none"/>
<g fill="{GOLD_LIGHT}" filter="url(#soft)">{fireflies}</g>
<g fill="#fff1c2">{fireflies}</g>
<rect width="{W}" height="{H}" fill="url(#vignette)"/>"""
    return svg(defs, body)


# ---------------------------------------------------------------------------
# The emblem: a gold shield with a serifed T.

GOLD_FILL = f"""
  <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#f6e3a6"/>
    <stop offset="0.35" stop-color="{GOLD_LIGHT}"/>
    <stop offset="0.65" stop-color="{GOLD}"/>
    <stop offset="1" stop-color="{GOLD_DARK}"/>
  </linearGradient>"""

SHIELD = "M128,14 L226,46 V118 C226,182 186,224 128,246 C70,224 30,182 30,118 V46 Z"
SHIELD_INNER = "M128,34 L208,60 V120 C208,170 176,204 128,224 C80,204 48,170 48,120 V60 Z"
LETTER_T = ("M66,66 H190 L196,104 H188 C184,92 176,86 162,86 H142 V186 C142,196 148,200 160,202 V208 "
            "H96 V202 C108,200 114,196 114,186 V86 H94 C80,86 72,92 68,104 H60 Z")
STAR = "M128,22 L133,40 L128,48 L123,40 Z"


def emblem_group(small=False):
    """The emblem drawn in a 256 x 256 box; small drops the fine lines."""
    stroke = 16 if small else 9
    inner = "" if small else (f'<path d="{SHIELD_INNER}" fill="none" stroke="{GOLD_DARK}" '
                              f'stroke-width="2.5" opacity="0.9"/>')
    star = "" if small else f'<path d="{STAR}" fill="url(#gold)"/>'
    return f"""<g>
  <path d="{SHIELD}" fill="#0c1d14" stroke="url(#gold)" stroke-width="{stroke}" stroke-linejoin="round"/>
  {inner}
  <path d="{LETTER_T}" fill="url(#gold)" stroke="#4a3714" stroke-width="{2 if small else 1.5}" stroke-linejoin="round"/>
  {star}
</g>"""


def emblem(small=False):
    return svg(GOLD_FILL, emblem_group(small), 256, 256)


# ---------------------------------------------------------------------------
# The wordmark.

def wordmark_paths(font_path, text, weight):
    from fontTools.ttLib import TTFont
    from fontTools.pens.svgPathPen import SVGPathPen
    from fontTools.pens.transformPen import TransformPen

    font = TTFont(font_path)
    location = {"wght": weight} if "fvar" in font else None
    glyphs = font.getGlyphSet(location=location) if location else font.getGlyphSet()
    cmap = font.getBestCmap()
    cap = font["OS/2"].sCapHeight or 700
    out = []
    x = 0
    tracking = font["head"].unitsPerEm * 0.06
    for i, ch in enumerate(text):
        name = cmap[ord(ch)]
        pen = SVGPathPen(glyphs)
        glyphs[name].draw(TransformPen(pen, (1, 0, 0, -1, x, cap)))
        out.append(pen.getCommands())
        x += glyphs[name].width + (tracking if i < len(text) - 1 else 0)
    return " ".join(out), x, cap


def logo_big(font_path):
    width, height = 640, 260
    text, advance, cap = wordmark_paths(font_path, "TELVO", 700)
    em_size = 200
    em_x, em_y = 16, (height - em_size) / 2
    box_x0, box_x1 = em_x + em_size + 22, width - 18
    scale = min((box_x1 - box_x0) / advance, 96 / cap)
    text_w, text_h = advance * scale, cap * scale
    tx = box_x0 + (box_x1 - box_x0 - text_w) / 2
    ty = height / 2 - text_h / 2 - 10
    line_y = ty + text_h + 26
    mid_x = tx + text_w / 2
    defs = GOLD_FILL + f"""
  <linearGradient id="goldtext" x1="0" y1="{n(ty)}" x2="0" y2="{n(ty + text_h)}" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#f8e8b4"/>
    <stop offset="0.45" stop-color="{GOLD_LIGHT}"/>
    <stop offset="0.55" stop-color="{GOLD}"/>
    <stop offset="1" stop-color="{GOLD_DARK}"/>
  </linearGradient>
  <linearGradient id="rule" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="{GOLD}" stop-opacity="0"/>
    <stop offset="0.5" stop-color="{GOLD_LIGHT}"/>
    <stop offset="1" stop-color="{GOLD}" stop-opacity="0"/>
  </linearGradient>
  <filter id="shadow" x="-10%" y="-20%" width="120%" height="140%">
    <feGaussianBlur in="SourceAlpha" stdDeviation="4"/>
    <feOffset dy="3" result="b"/>
    <feFlood flood-color="#000" flood-opacity="0.65"/>
    <feComposite in2="b" operator="in"/>
    <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>
  </filter>"""
    body = f"""<g filter="url(#shadow)">
<g transform="translate({n(em_x)} {n(em_y)}) scale({em_size / 256:.4f})">{emblem_group()}</g>
<path transform="translate({n(tx)} {n(ty)}) scale({scale:.5f})" d="{text}" fill="url(#goldtext)"/>
<rect x="{n(tx - 6)}" y="{n(line_y - 1)}" width="{n(text_w + 12)}" height="2" fill="url(#rule)"/>
<path d="M{n(mid_x)},{n(line_y - 9)} L{n(mid_x + 9)},{n(line_y)} L{n(mid_x)},{n(line_y + 9)} L{n(mid_x - 9)},{n(line_y)} Z"
      fill="url(#gold)"/>
</g>"""
    return svg(defs, body, width, height)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cinzel", help="Cinzel font for the wordmark; without it logo_big.svg is not written")
    args = parser.parse_args()
    if not os.path.isdir(args.out):
        sys.exit(f"scenes: no such folder: {args.out}")
    files = {"bg1.svg": bg1(), "bg2.svg": bg2(), "bg3.svg": bg3(),
             "emblem.svg": emblem(), "emblem_small.svg": emblem(small=True)}
    if args.cinzel:
        if not os.path.isfile(args.cinzel):
            sys.exit(f"scenes: no such font: {args.cinzel}")
        files["logo_big.svg"] = logo_big(args.cinzel)
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as fh:
            fh.write(text)


if __name__ == "__main__":
    main()
