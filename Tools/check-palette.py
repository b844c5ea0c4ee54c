#!/usr/bin/env python3
"""Checks the product's colour palette and colour schemes before they are built.

Reads the palette "ui.palette" of the user-interface document (as the build expands it,
<build>/Product/UserInterface.xml) and the schemes of Product/ColorSchemes.xml, applies each scheme to
the palette's inputs the way the palette applies its data, builds entry 255 of every ramp with the ramp formula of qel::CColor::buildRamp and checks:

- the palette's shape: 158 colours with ramps of their own (2 of 16 gradient steps, 37 hoverable)
  and 24 that copy their parent, 182 in all, every one editable, literal values only, names and
  hover twins distinct;
- every colour whose brightness is editable offers the colour editor a range to edit it in:
  "editable-brightness-min" below "editable-brightness-max", its brightness a whole number inside
  (the editor's slider sets whole numbers within the range, so any other value changes when a colour
  is only looked at);
- the 15 schemes in their order, "Gray" empty, each naming only colours that exist and do not copy
  their parent (those change with it), and only inputs (brightness, contrast, opacity, tone) that the
  colour makes editable, a brightness within the colour's range as above;
- every text colour reaches a contrast of 4.5:1 on its panel colour (entry 255 of both ramps,
  relative luminance as for web text) in every scheme;
- every control's drawn foreground (a pointer, a glyph, a meter column, a letter) and every mark a user
  looks for (a slider's track, a check box's outline, a hint line's mouse icon, the outline of an edit
  box a click opens, a list's scroll bar and its track's arrows) reaches 3:1 on the colour it is drawn on, as for web graphics, in every scheme:
  each side is the ramp entry that its image-set shade picks (an image's pixel of shade k is drawn
  with entry k of its colour's ramp);
- the colour swatch "ui.color-swatch" names five palette colours at indexes 0 to 4.

Usage: check-palette.py [--report] USER_INTERFACE_XML COLOR_SCHEMES_XML. Prints each problem and exits 1 when there is one;
--report also prints the lowest contrast of every pair over the schemes.
"""

import math
import sys
import xml.etree.ElementTree as ET
import xml.parsers.expat

COLOR_TAG = "ui:dynamic-color"
GROUP_TAG = "core:object"
PALETTE_NAME = "palette"
SWATCH_NAME = "color-swatch"

EXPECTED_OWN = 158
EXPECTED_GRADIENT_16 = 2
EXPECTED_HOVERABLE = 37
EXPECTED_COPIES = 24
EXPECTED_SCHEMES = [
    "Gray", "Gray Blue", "Blue", "Beige", "Red", "Green", "Orange", "Brown", "White", "Cyan",
    "Black", "Navy", "Gray Soft", "Beige Soft", "Femme Pink",
]
SCHEME_INPUTS = {"brightness": "b", "contrast": "c", "opacity": "o", "tone": "t"}
BRIGHTNESS_MIN = "editable-brightness-min"
BRIGHTNESS_MAX = "editable-brightness-max"
MIN_CONTRAST = 4.5
MIN_GRAPHIC_CONTRAST = 3.0
SWATCH_INDEXES = range(5)

# Text colours and the colours they are drawn on.
TEXT_PAIRS = [
    ("PanelText", "Panel"), ("PanelText", "RealisticPanel"), ("PanelTextAlt", "Panel"),
    ("PanelTextAlt", "RealisticPanel"), ("BackgroundText", "Background"),
    ("PanelHeaderText", "PanelHeader"), ("TitleFrameText", "TitleFrame"),
    ("GroupCaptionText", "GroupCaption"), ("LogoText", "Logo"), ("AccentText", "Accent"),
    ("SelectionText", "Selection"), ("ActionText", "Action"), ("WarningText", "Warning"),
    ("ErrorText", "Error"), ("ButtonText", "Button"), ("ButtonText_Active", "Button_Active"), ("ButtonText_Error", "Button_Error"),
    ("ButtonUnderlayText", "Button"), ("ButtonUnderlayText_Active", "Button_Active"),
    ("ButtonABText", "Button"), ("CheckboxText", "Panel"), ("CheckboxMark", "Checkbox"),
    ("IconButtonGlyph", "IconButton"), ("KnobLabelsText", "KnobLabels"), ("KnobTitle", "Panel"),
    ("KnobValueText", "Panel"), ("RulerLabel", "Panel"), ("RulerLabelText", "Panel"),
    ("CSSliderText", "Panel"), ("LevelMeterText", "Panel"), ("EditBoxText", "EditBox"),
    ("ReadOutText", "ReadOut"), ("ReadOutLabel", "Panel"), ("PopupText", "Popup"),
    ("PopupItemText", "PopupItem"), ("PopupHeaderText", "PopupHeader"), ("ListItemText", "ListItem"),
    ("TooltipText", "Tooltip"), ("StatusBarText", "StatusBar"), ("InstanceNameText", "InstanceName"),
    ("PresetNameText", "PresetName"), ("MultichangeText", "Multichange"),
    ("TitleBarText", "TitleBar"), ("CabSelectorText", "CabSelector"), ("ColorEditorText", "Panel"),
]

# Shades of the image sets' palette (Product/Art/ImageSets/palette.txt) that the pairs below draw with.
SHADE_TEXT = 255  # text and drawn runs at the colour itself
SHADE_PANEL = 214
SHADE_FACE = 226
SHADE_EDGE_DARK = 110
SHADE_EDGE_LIGHT = 188
SHADE_INK = 64
SHADE_LAMP = 250
SHADE_TRACK = 170
SHADE_TITLE_BAR = 206

# Controls' foregrounds and the colours they are drawn on: (what, foreground, its shade, background,
# its shade).
GRAPHIC_PAIRS = [
    ("knob pointer", "KnobIndicator", SHADE_INK, "Knob", SHADE_PANEL),
    ("button glyph", "ButtonText", SHADE_INK, "Button", SHADE_FACE),
    ("button glyph", "ButtonText", SHADE_INK, "BypassButton", SHADE_FACE),
    # The level meter's unlit lamps (its columns) take its first colour slot, "Action", and sit on the
    # panel of the output frame, which is "RealisticPanel" when the panels are not flat.
    ("meter column", "Action", SHADE_EDGE_DARK, "Panel", SHADE_PANEL),
    ("meter column", "Action", SHADE_EDGE_DARK, "RealisticPanel", SHADE_PANEL),
    # The A/B button's letters are drawn on the face of Product/Art/ImageSets/buttonab.art, whose
    # colour slot 1 the button sets to "Button": the current letter (lit) in "Selection", the other in
    # "ButtonAB".
    ("A/B letter current", "Selection", SHADE_TEXT, "Button", SHADE_FACE),
    ("A/B letter not current", "ButtonAB", SHADE_TEXT, "Button", SHADE_FACE),
    # A button in its error look (an impulse that cannot be used) against the same button as it is
    # otherwise, face to face.
    ("button error look", "Button_Error", SHADE_FACE, "Button", SHADE_FACE),
    # The check boxes of Product/Art/ImageSets/checkbox.art on the global settings' panel: the face in
    # "Checkbox", the outline and the tick in colour slot 1, "CheckboxMark"; the tick at the mark's own
    # shade is the text pair CheckboxMark on Checkbox.
    ("check box outline", "CheckboxMark", SHADE_EDGE_LIGHT, "Panel", SHADE_FACE),
    # The colour editor's check box lies on its parameter frame, an edit-box frame of "Panel" filled at
    # the colour itself.
    ("check box outline", "CheckboxMark", SHADE_EDGE_LIGHT, "Panel", SHADE_TEXT),
    # A slider's track (Product/Art/ImageSets/csurface.art, in "CSSliderBarPit") on the global settings'
    # panel and on the colour editor's parameter frame, and its thumb (in "CSSliderBar") on the track.
    ("slider track", "CSSliderBarPit", SHADE_TRACK, "Panel", SHADE_FACE),
    ("slider track", "CSSliderBarPit", SHADE_TRACK, "Panel", SHADE_TEXT),
    ("slider thumb", "CSSliderBar", SHADE_FACE, "CSSliderBarPit", SHADE_TRACK),
    # The mouse and key icons of the hint lines (button.art's Icon* images, in ink), coloured by the
    # colour their tag names, "HIDIcon": on the main window's status bar and on the panel of the
    # windows that show their hint in a line of their own (preset managers).
    ("hint icon", "HIDIcon", SHADE_INK, "StatusBar", SHADE_FACE),
    ("hint icon", "HIDIcon", SHADE_INK, "Panel", SHADE_FACE),
    # The edit box a click opens over a text (Product/UserInterface/editbox-popup.xml) draws its outline
    # in a layer of its own at "EditBoxFrame" itself (editbox.art's "Focused" range), on the panels it
    # opens on: a knob's value on the knob panels' face, flat ("Panel") or not ("RealisticPanel"); a
    # preset's or bank's name in its list on the selected row ("Selection") between rows of the panel
    # at the colour itself, as the colour editor's web colour; the preset's and the instance's names on
    # the title bar (framedecor.art's fill, 206).
    ("opened edit box outline", "EditBoxFrame", SHADE_TEXT, "Panel", SHADE_FACE),
    ("opened edit box outline", "EditBoxFrame", SHADE_TEXT, "RealisticPanel", SHADE_FACE),
    ("opened edit box outline", "EditBoxFrame", SHADE_TEXT, "Panel", SHADE_TEXT),
    ("opened edit box outline", "EditBoxFrame", SHADE_TEXT, "TitleBar", SHADE_TITLE_BAR),
    ("opened edit box outline", "EditBoxFrame", SHADE_TEXT, "Selection", SHADE_TEXT),
    # A list's scroll bar (Product/Art/ImageSets/scroller.art): the thumb, in "ScrollerBar" ("Hilite"
    # while the pointer is on it), on the track beside the list, in "ScrollerTrack"; the version history
    # lays its bar on the window's panel itself.
    ("scroll bar thumb", "ScrollerBar", SHADE_EDGE_LIGHT, "ScrollerTrack", SHADE_PANEL),
    ("scroll bar thumb, pointed at", "ScrollerBar_Hilite", SHADE_EDGE_LIGHT, "ScrollerTrack", SHADE_PANEL),
    ("scroll bar thumb", "ScrollerBar", SHADE_EDGE_LIGHT, "Panel", SHADE_FACE),
    # The arrows at the ends of a popup list's track (drop-downs and their sub-lists), in the thumb's
    # shade: "ScrollerBar", and "ScrollerBar_Hilite" while pushed.
    ("scroll track arrow", "ScrollerBar", SHADE_EDGE_LIGHT, "ScrollerTrack", SHADE_PANEL),
    ("scroll track arrow, pushed", "ScrollerBar_Hilite", SHADE_EDGE_LIGHT, "ScrollerTrack", SHADE_PANEL),
]

# ---- the ramp formula of qel::CColor::buildRamp (sRGB <-> CIE L*a*b*, D65)

LAB_EPSILON = 0.008856
LAB_KAPPA = 7.787
WHITE = (95.047, 100.0, 108.883)
DARKEST_INDEX = 8


def _linearise(c):
    v = c / 255.0
    return ((v + 0.055) / 1.055) ** 2.4 if v > 0.04045 else v / 12.92


def _lab_f(t):
    return math.copysign(abs(t) ** (1.0 / 3.0), t) if t > LAB_EPSILON else LAB_KAPPA * t + 16.0 / 116.0


def _lab_inverse(f):
    cube = f * f * f
    return cube if cube > LAB_EPSILON else (f - 16.0 / 116.0) / LAB_KAPPA


def _gamma(c):
    return 1.055 * c ** (1.0 / 2.4) - 0.055 if c > 0.0031308 else 12.92 * c


def _round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def _channel_byte(v):
    unit = min(max(v / 255.0, 0.0), 1.0)
    return int(_round_half_away(unit * 255.0))


def rgb_to_lab(red, green, blue):
    r, g, b = _linearise(red), _linearise(green), _linearise(blue)
    x = 41.24 * r + 35.76 * g + 18.05 * b
    y = 21.26 * r + 71.52 * g + 7.22 * b
    z = 1.93 * r + 11.92 * g + 95.05 * b
    fx, fy, fz = _lab_f(x / WHITE[0]), _lab_f(y / WHITE[1]), _lab_f(z / WHITE[2])
    return 116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)


def lab_to_rgb(lightness, a, b):
    fy = (lightness + 16.0) / 116.0
    fx = fy + a / 500.0
    fz = fy - b / 200.0
    x = WHITE[0] / 100.0 * _lab_inverse(fx)
    y = _lab_inverse(fy)
    z = WHITE[2] / 100.0 * _lab_inverse(fz)
    r = 3.2406 * x - 1.5372 * y - 0.4986 * z
    g = -0.9689 * x + 1.8758 * y + 0.0415 * z
    bl = 0.0557 * x - 0.2040 * y + 1.0570 * z
    return tuple(_channel_byte(255.0 * _gamma(c)) for c in (r, g, bl))


def ramp_entry(rgb, contrast, brightness, k):
    """Entry k of the ramp built from a base colour, as qel::CColor::buildRamp builds it."""
    spread = 2.0 - 2.0 * contrast
    lightness, a, b = rgb_to_lab(*rgb)
    lightness += brightness
    s = (max(k, DARKEST_INDEX) / 255.0) ** (spread * spread)
    return lab_to_rgb(s * lightness, a, b)


def split_tone(tone):
    """0xRRGGBB (-1: none, which splits into white) as red, green and blue."""
    tone &= 0xFFFFFF if tone < 0 else 0xFFFFFFFF
    return (tone >> 16) & 0xFF, (tone >> 8) & 0xFF, tone & 0xFF


def parse_hex(text):
    """Six hexadecimal digits as 0xRRGGBB; anything else is -1."""
    if text is None or len(text) == 0:
        return -1
    try:
        return int(text, 16) if all(c in "0123456789abcdefABCDEF" for c in text) else -1
    except ValueError:
        return -1


def relative_luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast_ratio(p, q):
    a, b = relative_luminance(p), relative_luminance(q)
    return (max(a, b) + 0.05) / (min(a, b) + 0.05)


# ---- reading the documents


def parse_xml(path):
    """The document's element tree; tag prefixes such as "ui:" stay part of the tag names."""
    builder = ET.TreeBuilder()
    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = builder.start
    parser.EndElementHandler = builder.end
    parser.CharacterDataHandler = builder.data
    with open(path, "rb") as f:
        parser.ParseFile(f)
    return builder.close()


def _number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


class Colour:
    def __init__(self, element, parent):
        self.element = element
        self.name = element.get("name", "")
        self.parent = parent  # the colour whose ramps it copies, or None
        self.is_copy = element.get("is-copy-parent-color", "false") == "true"
        self.features = element.get("editable-features", "")
        self.steps = int(element.get("gradient-size", "0") or 0)
        self.hoverable = element.get("is-hoverable", "false") == "true"
        self.inputs = {k: element.get(k) for k in SCHEME_INPUTS}
        self.brightness_range = tuple(_number(element.get(key)) for key in (BRIGHTNESS_MIN, BRIGHTNESS_MAX))

    def brightness_problem(self, text):
        """Why the colour editor cannot show this brightness, or None."""
        low, high = self.brightness_range
        if low is None or high is None or not low < high:
            given = [(key, self.element.get(key)) for key in (BRIGHTNESS_MIN, BRIGHTNESS_MAX)]
            return "offers no brightness range (%s)" % ", ".join('"%s" %s' % pair for pair in given)
        value = _number(text)
        if value is None or value != math.floor(value) or not low <= value <= high:
            return "brightness %s is not a whole number from %g to %g" % (text, low, high)
        return None

    def hover_name(self):
        parts = [p for p in self.name.split("_") if p]
        return self.name + ("_Hover" if len(parts) == 1 else "Hover")


def find_palette(ui_root):
    for element in ui_root.iter():
        if element.tag == "ui:dynamic-palette" and element.get("name") == PALETTE_NAME:
            return element
    return None


def read_palette(ui_root, problems):
    palette = find_palette(ui_root)
    if palette is None:
        problems.append('no "ui:dynamic-palette" named "%s"' % PALETTE_NAME)
        return []
    colours = []

    def walk(element, parent):
        for child in element:
            if child.tag != COLOR_TAG:
                continue
            colour = Colour(child, parent)
            colours.append(colour)
            walk(child, colour)

    walk(palette, None)
    return colours


def read_swatch(ui_root):
    for element in ui_root.iter():
        if element.tag == "ui:color-swatch" and element.get("name") == SWATCH_NAME:
            table = {}
            for child in element:
                if child.get("is-color", "false") == "true":
                    table[int(child.get("index", "0"))] = child.get("color", "")
            return table
    return None


def check_shape(colours, problems):
    own = [c for c in colours if not c.is_copy]
    copies = [c for c in colours if c.is_copy]
    counts = {
        "colours with ramps of their own": (len(own), EXPECTED_OWN),
        "of them with 16 gradient steps": (sum(1 for c in own if c.steps == 16), EXPECTED_GRADIENT_16),
        "of them hoverable": (sum(1 for c in own if c.hoverable), EXPECTED_HOVERABLE),
        "colours that copy their parent": (len(copies), EXPECTED_COPIES),
    }
    for what, (have, want) in counts.items():
        if have != want:
            problems.append("%s: %d, expected %d" % (what, have, want))
    seen = {}
    for c in colours:
        for name in (c.name, c.hover_name()):
            if name in seen:
                problems.append('"%s" is the name of both %s and %s' % (name, seen[name], c.name))
            seen[name] = c.name
        if not any(f in c.features for f in "bcot"):
            problems.append("%s is not editable" % c.name)
        if "b" in c.features:
            why = c.brightness_problem(c.inputs["brightness"])
            if why:
                problems.append("%s %s" % (c.name, why))
        if c.is_copy and c.parent is None:
            problems.append("%s copies its parent, which is not a colour" % c.name)
        if not c.is_copy and c.steps < 1:
            problems.append("%s has no gradient size" % c.name)
        for key, value in c.element.attrib.items():
            if "{" in value:
                problems.append('%s: "%s" is a reference, not a literal value' % (c.name, key))
        for key in ("palette", "title", "brightness", "contrast", "opacity", "tone", "editable-features"):
            if c.element.get(key) is None:
                problems.append('%s does not state "%s"' % (c.name, key))


def read_schemes(root, by_name, problems):
    schemes = []
    for scheme in root.findall("scheme"):
        name = scheme.get("name", "")
        changes = {}
        for colour in scheme.findall("color"):
            cname = colour.get("name", "")
            target = by_name.get(cname)
            if target is None:
                problems.append('scheme "%s": no colour "%s"' % (name, cname))
                continue
            if cname in changes:
                problems.append('scheme "%s": "%s" twice' % (name, cname))
            if target.is_copy:
                problems.append('scheme "%s": "%s" copies its parent and changes with it' % (name, cname))
            inputs = {}
            for key, value in colour.attrib.items():
                if key == "name":
                    continue
                letter = SCHEME_INPUTS.get(key)
                if letter is None:
                    problems.append('scheme "%s", %s: "%s" is not an input a scheme sets' % (name, cname, key))
                elif letter not in target.features:
                    problems.append('scheme "%s", %s: "%s" is not editable' % (name, cname, key))
                elif value == target.inputs[key]:
                    problems.append('scheme "%s", %s: "%s" repeats the document\'s value' % (name, cname, key))
                elif key == "brightness" and target.brightness_problem(value):
                    problems.append('scheme "%s", %s: %s' % (name, cname, target.brightness_problem(value)))
                else:
                    inputs[key] = value
            changes[cname] = inputs
        schemes.append((name, changes))
    names = [n for n, _ in schemes]
    if names != EXPECTED_SCHEMES:
        problems.append("schemes %s, expected %s" % (names, EXPECTED_SCHEMES))
    if schemes and schemes[0][1]:
        problems.append('"Gray" changes inputs; it is the document\'s values')
    return schemes


def entry(inputs, k=255):
    """Entry k of the colour's ramp built from its inputs."""
    tone = parse_hex(inputs["tone"])
    return ramp_entry(split_tone(tone), float(inputs["contrast"]), float(inputs["brightness"]), k)


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    problems = []
    ui_root = parse_xml(args[0])
    colours = read_palette(ui_root, problems)
    check_shape(colours, problems)
    by_name = {c.name: c for c in colours}

    swatch = read_swatch(ui_root)
    if swatch is None:
        problems.append('no "ui:color-swatch" named "%s"' % SWATCH_NAME)
    else:
        for index in SWATCH_INDEXES:
            if swatch.get(index) not in by_name:
                problems.append("swatch index %d names no palette colour" % index)

    schemes = read_schemes(parse_xml(args[1]), by_name, problems)
    lowest = {}
    for scheme, changes in schemes:
        # A copying colour takes its parent's changes.
        values = {}
        for c in colours:
            source = c
            while source.is_copy and source.parent is not None:
                source = source.parent
            values[c.name] = dict(c.inputs)
            values[c.name].update(changes.get(source.name, {}))
        for text, panel in TEXT_PAIRS:
            if text not in values or panel not in values:
                problems.append("pair %s on %s names a colour that does not exist" % (text, panel))
                continue
            ratio = contrast_ratio(entry(values[text]), entry(values[panel]))
            if ratio < MIN_CONTRAST:
                problems.append('scheme "%s": %s on %s reaches %.2f:1, below %.1f:1' %
                                (scheme, text, panel, ratio, MIN_CONTRAST))
            if (text, panel) not in lowest or ratio < lowest[(text, panel)][0]:
                lowest[(text, panel)] = (ratio, scheme)
        for what, fore, fore_shade, back, back_shade in GRAPHIC_PAIRS:
            if fore not in values or back not in values:
                problems.append("%s: %s on %s names a colour that does not exist" % (what, fore, back))
                continue
            ratio = contrast_ratio(entry(values[fore], fore_shade), entry(values[back], back_shade))
            if ratio < MIN_GRAPHIC_CONTRAST:
                problems.append('scheme "%s": %s, %s (shade %d) on %s (shade %d), reaches %.2f:1, below %.1f:1' %
                                (scheme, what, fore, fore_shade, back, back_shade, ratio, MIN_GRAPHIC_CONTRAST))
            key = ("%s %d" % (fore, fore_shade), "%s %d" % (back, back_shade))
            if key not in lowest or ratio < lowest[key][0]:
                lowest[key] = (ratio, scheme)

    if report:
        for (text, panel), (ratio, scheme) in sorted(lowest.items(), key=lambda kv: kv[1][0]):
            print("%-28s on %-16s %5.2f:1 (%s)" % (text, panel, ratio, scheme))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
