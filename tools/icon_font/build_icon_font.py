#!/usr/bin/python3
"""Draws the icon font and writes ui/font.css with the font carried inside it.

Run from the repository root after changing a drawing: tools/icon_font/build_icon_font.py
Needs Debian's python3-fonttools (a development tool only; the program embeds the result).
"""
import base64
import io
import math
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.svgLib.path import parse_path

EM = 1024
ASCENT = 896

# ----- Drawing helpers: SVG path text on a 1024 box, y pointing down. Outer outlines run
# clockwise on screen and holes counter-clockwise, so the font's non-zero fill cuts the holes.


def poly(points, hole=False):
    pts = list(reversed(points)) if hole else points
    return 'M' + ' L'.join(f'{x:.1f} {y:.1f}' for x, y in pts) + ' Z '


def rect(x, y, w, h, hole=False):
    return poly([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], hole)


def circle(cx, cy, r, hole=False):
    sweep = 0 if hole else 1
    return (f'M{cx - r} {cy} A{r} {r} 0 1 {sweep} {cx + r} {cy} '
            f'A{r} {r} 0 1 {sweep} {cx - r} {cy} Z ')


def ring(cx, cy, r, width):
    return circle(cx, cy, r) + circle(cx, cy, r - width, hole=True)


def frame(x, y, w, h, width):
    return rect(x, y, w, h) + rect(x + width, y + width, w - 2 * width, h - 2 * width, hole=True)


def rotated_rect(cx, cy, w, h, degrees, hole=False):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    corners = [(-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)]
    return poly([(cx + x * c - y * s, cy + x * s + y * c) for x, y in corners], hole)


def cross(cx, cy, size, width, degrees=0, hole=False):
    """A plus sign as one outline, so that it can also be cut out of a filled shape."""
    a, b = size / 2, width / 2
    pts = [(-b, -a), (b, -a), (b, -b), (a, -b), (a, b), (b, b), (b, a), (-b, a), (-b, b),
           (-a, b), (-a, -b), (-b, -b)]
    r = math.radians(degrees)
    c, s = math.cos(r), math.sin(r)
    return poly([(cx + x * c - y * s, cy + x * s + y * c) for x, y in pts], hole)


def arc_band(cx, cy, r_out, r_in, start, end):
    """A thick arc between two angles (degrees, clockwise from the right)."""
    def at(r, deg):
        t = math.radians(deg)
        return cx + r * math.cos(t), cy + r * math.sin(t)
    large = 1 if (end - start) % 360 > 180 else 0
    x0, y0 = at(r_out, start)
    x1, y1 = at(r_out, end)
    x2, y2 = at(r_in, end)
    x3, y3 = at(r_in, start)
    return (f'M{x0:.1f} {y0:.1f} A{r_out} {r_out} 0 {large} 1 {x1:.1f} {y1:.1f} '
            f'L{x2:.1f} {y2:.1f} A{r_in} {r_in} 0 {large} 0 {x3:.1f} {y3:.1f} Z ')


# ----- The drawings ---------------------------------------------------------------------------

def play():
    return poly([(300, 190), (820, 512), (300, 834)])


def pause():
    return rect(270, 200, 170, 624) + rect(584, 200, 170, 624)


def lyrics():
    lines = ''.join(rect(320, y, 384, 56) for y in (330, 470, 610))
    return frame(190, 120, 644, 784, 70) + lines


def note(x=0):
    return (circle(370 + x, 730, 130) + rect(440 + x, 170, 76, 580) +
            poly([(440 + x, 170), (760 + x, 250), (760 + x, 400), (516 + x, 330)]))


def double_note():
    return (circle(310, 740, 110) + circle(690, 660, 110) + rect(360, 230, 70, 520) +
            rect(740, 150, 70, 520) + poly([(360, 230), (810, 150), (810, 280), (360, 360)]))


def heart():
    return ('M512 860 C300 700 140 560 140 380 C140 250 240 160 360 160 '
         'C430 160 480 200 512 250 C544 200 594 160 664 160 '
         'C784 160 884 250 884 380 C884 560 724 700 512 860 Z ')


def heart_outline():
    inner = ('M512 760 C660 640 804 530 804 384 C804 294 738 236 660 236 '
             'C600 236 556 280 512 350 C468 280 424 236 364 236 '
             'C286 236 220 294 220 384 C220 530 364 640 512 760 Z ')
    return heart() + inner


def gear():
    teeth = ''.join(rotated_rect(512, 512, 150, 800, deg) for deg in (0, 45, 90, 135))
    return teeth + circle(512, 512, 310) + circle(512, 512, 140, hole=True)


def close_fill():
    return circle(512, 512, 400) + cross(512, 512, 440, 100, 45, hole=True)


def search():
    return ring(440, 440, 270, 80) + rotated_rect(730, 730, 110, 300, -45)


def plus():
    return cross(512, 512, 680, 110)


def pencil():
    return (rotated_rect(560, 460, 150, 560, 45) +
            poly([(248, 772), (300, 620), (402, 722)]) + rect(160, 840, 704, 60))


def question():
    return (ring(512, 512, 420, 70) + arc_band(512, 420, 170, 95, 180, 405) +
            rect(475, 520, 80, 110) + circle(515, 710, 52))


def trash():
    slots = ''.join(rect(x, 420, 50, 340, hole=True) for x in (400, 487, 574))
    return (rect(180, 220, 664, 80) + rect(420, 140, 184, 100) +
            poly([(250, 330), (774, 330), (730, 880), (294, 880)]) + slots)


def disk():
    return (poly([(150, 150), (740, 150), (874, 284), (874, 874), (150, 874)]) +
            rect(300, 150, 400, 220, hole=True) + rect(280, 560, 464, 314, hole=True) +
            rect(540, 190, 100, 140))


def export():
    tray = poly([(150, 560), (240, 560), (240, 784), (784, 784), (784, 560), (874, 560),
                 (874, 874), (150, 874)])
    arrow = poly([(512, 120), (760, 380), (580, 380), (580, 660), (444, 660), (444, 380),
                  (264, 380)])
    return tray + arrow


def upload():
    arrow = poly([(512, 140), (780, 420), (590, 420), (590, 700), (434, 700), (434, 420),
                  (244, 420)])
    return arrow + rect(200, 780, 624, 90)


def copy():
    return frame(140, 300, 480, 580, 70) + frame(380, 140, 500, 560, 70)


def image(extra=''):
    return (frame(120, 180, 784, 664, 70) + poly([(220, 760), (430, 470), (560, 640),
                                                 (660, 540), (804, 760)]) +
            circle(680, 360, 70) + extra)


def sparkle(cx=512, cy=512, size=380):
    s, k = size, size * 0.22
    return poly([(cx, cy - s), (cx + k, cy - k), (cx + s, cy), (cx + k, cy + k), (cx, cy + s),
                 (cx - k, cy + k), (cx - s, cy), (cx - k, cy - k)])


def ai():
    return sparkle(430, 560, 330) + sparkle(770, 260, 150)


def diamond():
    return poly([(300, 180), (724, 180), (900, 400), (512, 880), (124, 400)]) + \
        poly([(320, 400), (704, 400), (512, 700)], hole=True)


def headset():
    return (arc_band(512, 540, 380, 310, 180, 360) + rect(130, 520, 150, 280) +
            rect(744, 520, 150, 280))


def cart():
    return (poly([(100, 180), (250, 180), (320, 560), (800, 560), (880, 280), (900, 280),
                  (830, 640), (260, 640), (180, 250), (100, 250)]) +
            circle(340, 780, 70) + circle(740, 780, 70))


def laptop():
    return frame(220, 180, 584, 420, 60) + poly([(100, 680), (924, 680), (860, 820), (164, 820)])


def speaker():
    return poly([(150, 380), (320, 380), (540, 180), (540, 844), (320, 644), (150, 644)])


def volume():
    return speaker() + arc_band(540, 512, 220, 160, -50, 50) + arc_band(540, 512, 340, 280, -50, 50)


def mute():
    return speaker() + cross(760, 512, 300, 70, 45)


def skip(back):
    if back:
        return rect(220, 200, 100, 624) + poly([(820, 200), (820, 824), (340, 512)])
    return rect(704, 200, 100, 624) + poly([(204, 200), (684, 512), (204, 824)])


def corners(inward):
    a, b, w = 140, 884, 80
    if inward:
        return (poly([(350, 140), (430, 140), (430, 430), (140, 430), (140, 350), (350, 350)]) +
                poly([(594, 140), (674, 140), (674, 350), (884, 350), (884, 430), (594, 430)]) +
                poly([(140, 594), (430, 594), (430, 884), (350, 884), (350, 674), (140, 674)]) +
                poly([(594, 594), (884, 594), (884, 674), (674, 674), (674, 884), (594, 884)]))
    return (poly([(a, a), (a + 280, a), (a + 280, a + w), (a + w, a + w), (a + w, a + 280), (a, a + 280)]) +
            poly([(b - 280, a), (b, a), (b, a + 280), (b - w, a + 280), (b - w, a + w), (b - 280, a + w)]) +
            poly([(a, b - 280), (a + w, b - 280), (a + w, b - w), (a + 280, b - w), (a + 280, b), (a, b)]) +
            poly([(b - w, b - 280), (b, b - 280), (b, b), (b - 280, b), (b - 280, b - w), (b - w, b - w)]))


def pip():
    return frame(100, 180, 824, 664, 70) + rect(520, 480, 320, 280)


def bulb():
    return circle(512, 420, 280) + rect(410, 640, 204, 120) + rect(430, 790, 164, 70)


def pen_spark():
    return pencil() + sparkle(230, 250, 130)


def resolution():
    return frame(100, 200, 824, 624, 70) + rect(260, 380, 70, 260) + rect(440, 380, 70, 260) + \
        rect(260, 475, 250, 70) + frame(600, 380, 180, 260, 60)


def vip_badge():
    return ring(512, 512, 400, 70) + poly([(300, 340), (380, 340), (512, 600), (644, 340),
                                           (724, 340), (552, 690), (472, 690)])


def a_letter():
    return poly([(440, 150), (584, 150), (860, 874), (720, 874), (650, 680), (374, 680),
                 (304, 874), (164, 874)]) + poly([(512, 320), (616, 580), (408, 580)], hole=True)


def note_outline():
    return ring(512, 512, 400, 60) + note(-40)


def music_filled():
    return circle(512, 512, 420) + \
        poly([(450, 260), (640, 300), (640, 380), (520, 350), (520, 640), (450, 640)], hole=True)


def save_outline():
    return (poly([(150, 150), (740, 150), (874, 284), (874, 874), (150, 874)]) +
            poly([(220, 220), (710, 220), (804, 314), (804, 804), (220, 804)], hole=True) +
            rect(300, 220, 400, 160) + rect(300, 600, 424, 204))


def export_box():
    return frame(150, 300, 580, 574, 70) + rotated_rect(680, 340, 90, 420, 45) + \
        poly([(620, 140), (884, 140), (884, 404)])


def image_plus():
    return image() + cross(820, 220, 260, 70)


def image_edit():
    return frame(120, 180, 600, 664, 70) + rotated_rect(700, 560, 110, 420, 45)


def image_up():
    return frame(120, 260, 784, 600, 70) + poly([(512, 100), (660, 260), (364, 260)])


# Every class and its drawing, in code-point order; the last one sits at the top of the range.
ICONS = [
    ('bofang', play), ('zanting', pause), ('geci', lyrics), ('yinle1', lambda: note()),
    ('dianzan-shixin', heart), ('settings', gear), ('close-fill', close_fill),
    ('fenxiang', search), ('add1', plus), ('bianjiheibeifen', pencil), ('help2', question),
    ('shanchu', trash), ('save1', disk), ('daochu', export),
    ('daochu1', export_box), ('copy', copy), ('copy1', copy), ('save', save_outline),
    ('ios-save', save_outline), ('Save', disk), ('bianji1', pencil), ('yinle', double_note),
    ('yinletianchong', music_filled), ('note', note_outline), ('dianzan-xiankuang', heart_outline),
    ('sousuo', search), ('jingyin', mute), ('bofangshezhi', gear), ('shangyiji', lambda: skip(True)),
    ('xiayiji', lambda: skip(False)), ('yinliang', volume),
    ('quxiaowangyequanping', lambda: corners(True)), ('wangyequanping', lambda: corners(False)),
    ('guanbihuazhonghua', pip), ('yinle2', double_note), ('add', plus), ('VIP', vip_badge),
    ('kefu2', headset), ('vip', diamond), ('shoping', cart), ('macbook-line', laptop),
    ('bianji', pencil), ('upload1', upload), ('c108tupianyuanchicun', resolution),
    ('linggan', bulb), ('a-chuangzuo2', pen_spark), ('image-add', image_plus),
    ('image-add1', image_plus), ('chuangzuo1', pen_spark), ('linggan3', bulb),
    ('AIchuangzuo1', ai), ('image-plus', image_plus), ('AI_zhineng', ai), ('Ai', a_letter),
    ('image', image), ('image1', image), ('creative_fill', sparkle), ('AI', a_letter), ('AI1', ai),
    ('image-up', image_up), ('image-add2', image_plus), ('image-edit', image_edit), ('AI2', ai),
    ('fenbianshuai', resolution),
]
FIRST, LAST = 0xE600, 0xEAB4
# Defined for the pages that name it, with no glyph of its own.
EMPTY_CLASSES = ['daochu-3']


def code_points():
    points = [FIRST + i for i in range(len(ICONS) - 1)] + [LAST]
    assert len(set(points)) == len(ICONS) and max(points) == LAST
    return points


def charstring(path_text):
    pen = T2CharStringPen(EM, None)
    # SVG's y grows downwards; the font's grows upwards from the baseline.
    parse_path(path_text, TransformPen(pen, (1, 0, 0, -1, 0, ASCENT)))
    return pen.getCharString()


def build_font():
    names = ['.notdef'] + ['icon-' + name for name, _ in ICONS]
    fb = FontBuilder(EM, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({cp: 'icon-' + name for cp, (name, _) in zip(code_points(), ICONS)})
    empty = T2CharStringPen(EM, None).getCharString()
    charstrings = {'.notdef': empty}
    for name, draw in ICONS:
        charstrings['icon-' + name] = charstring(draw())
    fb.setupCFF('MelodaneIcons', {'FullName': 'Melodane Icons'}, charstrings, {})
    fb.setupHorizontalMetrics({name: (EM, 0) for name in names})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-(EM - ASCENT))
    fb.setupNameTable({'familyName': 'icon', 'styleName': 'Regular'})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-(EM - ASCENT), usWinAscent=ASCENT,
                usWinDescent=EM - ASCENT)
    fb.setupPost()
    data = io.BytesIO()
    fb.save(data)
    return data.getvalue()


def css(font):
    lines = [
        '/* The icon font, carried inside this sheet. Drawn by tools/icon_font/build_icon_font.py;',
        '   regenerate rather than edit. */',
        '@font-face {',
        '  font-family: "icon";',
        '  src: url("data:font/otf;base64,' + base64.b64encode(font).decode() + '") format("opentype");',
        '  font-display: block;',
        '}',
        '',
        '.icon {',
        '  font-family: "icon" !important;',
        '  font-size: 16px;',
        '  font-style: normal;',
        '  -webkit-font-smoothing: antialiased;',
        '  -moz-osx-font-smoothing: grayscale;',
        '}',
        '',
    ]
    for cp, (name, _) in zip(code_points(), ICONS):
        lines.append(f'.icon-{name}:before {{ content: "\\{cp:x}"; }}')
    for name in EMPTY_CLASSES:
        lines.append(f'.icon-{name}:before {{ content: ""; }}')
    return '\n'.join(lines) + '\n'


def main():
    root = Path(__file__).resolve().parents[2]
    (root / 'ui' / 'font.css').write_text(css(build_font()), encoding='utf-8')
    print(f'{len(ICONS)} glyphs, {len(ICONS) + len(EMPTY_CLASSES)} classes', file=sys.stderr)


if __name__ == '__main__':
    main()
