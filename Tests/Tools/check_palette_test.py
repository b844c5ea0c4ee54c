#!/usr/bin/env python3
"""Tests of Tools/check-palette.py: the product's own palette and schemes pass, and a copy of them with
one fault planted is refused with a line naming it: a colour whose editable brightness range is empty,
a brightness outside its range or not whole, a scheme that puts text on its panel below 4.5:1, a control
or a mark drawn dark on dark or light on light (the shade its art draws with taken from the ramp)
below 3:1 (a list's scroll bar and its track's arrows among them), a scheme naming a colour that does not exist, a colour missing from the palette.

Usage: check_palette_test.py USER_INTERFACE_XML (the expanded document that the build writes)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "Tools", "check-palette.py")
PRODUCT = os.path.join(ROOT, "Product")
# The user-interface document as the build expands it; the argument of the command line.
USER_INTERFACE = None


def colour_element(text, name):
    """The start tag of the palette colour named name in the document text."""
    m = re.search(r'<ui:dynamic-color name="%s"[^>]*>' % re.escape(name), text)
    assert m, name
    return m


def set_attribute(text, name, key, value):
    """The document text with attribute key of colour name set to value."""
    m = colour_element(text, name)
    tag = m.group(0)
    changed, count = re.subn(r'\b%s="[^"]*"' % re.escape(key), '%s="%s"' % (key, value), tag)
    assert count == 1, (name, key)
    return text[: m.start()] + changed + text[m.end():]


class PaletteCheck(unittest.TestCase):
    def run_check(self, ui=None, schemes=None):
        """Exit status and output of the check over a copy of the product folder whose documents the
        two functions may change (text in, text out)."""
        with tempfile.TemporaryDirectory() as product:
            sources = (USER_INTERFACE, os.path.join(PRODUCT, "ColorSchemes.xml"))
            for source, change in zip(sources, (ui, schemes)):
                name = os.path.basename(source)
                if change is None:
                    shutil.copy(source, product)
                    continue
                with open(source, encoding="utf-8") as f:
                    text = change(f.read())
                with open(os.path.join(product, name), "w", encoding="utf-8") as f:
                    f.write(text)
            documents = [os.path.join(product, os.path.basename(source)) for source in sources]
            r = subprocess.run([sys.executable, SCRIPT] + documents, capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_the_product_passes(self):
        status, out = self.run_check()
        self.assertEqual(status, 0, out)

    def test_each_planted_fault_is_refused(self):
        def empty_range(text):
            text = set_attribute(text, "Panel", "editable-brightness-min", "0")
            return set_attribute(text, "Panel", "editable-brightness-max", "0")

        cases = [
            ("an empty brightness range", {"ui": empty_range}, "Panel offers no brightness range"),
            ("a brightness outside its range",
             {"ui": lambda t: set_attribute(t, "Panel", "brightness", "1000")},
             "Panel brightness 1000 is not a whole number from"),
            ("a brightness that is not whole",
             {"ui": lambda t: set_attribute(t, "Panel", "brightness", "0.5")},
             "Panel brightness 0.5 is not a whole number from"),
            ("text on its panel below 4.5:1",
             {"ui": lambda t: set_attribute(t, "PanelText", "tone", "d6d6d4")},
             'scheme "Gray": PanelText on Panel reaches 1.00:1, below 4.5:1'),
            ("a knob pointer as light as the knob, flattened so its dark shade is light too",
             {"ui": lambda t: set_attribute(set_attribute(t, "KnobIndicator", "tone", "e8e8e6"),
                                            "KnobIndicator", "contrast", "0.95")},
             'scheme "Gray": knob pointer, KnobIndicator (shade 64) on Knob (shade 214), reaches'),
            ("button glyphs drawn dark on a dark scheme's buttons",
             {"schemes": lambda s: s.replace('<color name="ButtonText" tone="dfdfdf" contrast="0.95"/>',
                                             '<color name="ButtonText" tone="dfdfdf"/>', 1)},
             'scheme "Black": button glyph, ButtonText (shade 64) on Button (shade 226), reaches'),
            ("the A/B button's letter not current as dark as the dark scheme's button face",
             {"schemes": lambda s: s.replace('<color name="ButtonAB" tone="7e7e7e"/>',
                                             '<color name="ButtonAB" tone="3d3d3d"/>', 1)},
             'scheme "Black": A/B letter not current, ButtonAB (shade 255) on Button (shade 226), reaches 1.38:1'),
            ("the A/B button's lit letter as dark as the dark scheme's button face",
             {"schemes": lambda s: s.replace('<color name="Selection" tone="3676bc"/>',
                                             '<color name="Selection" tone="2f6aa8"/>', 1)},
             'scheme "Red": A/B letter current, Selection (shade 255) on Button (shade 226), reaches 2.68:1'),
            ("a dark scheme's slider track as dark as its panel",
             {"schemes": lambda s: s.replace('<color name="CSSliderBarPit" tone="c2c2c2"/>',
                                             '<color name="CSSliderBarPit" tone="565656"/>', 1)},
             'scheme "Black": slider track, CSSliderBarPit (shade 170) on Panel (shade 255), reaches 1.11:1'),
            ("a dark scheme's hint icons left in the light schemes' dark ink",
             {"schemes": lambda s: s.replace('<color name="HIDIcon" tone="d6dff4" contrast="0.9"/>', '', 1)},
             'scheme "Navy": hint icon, HIDIcon (shade 64) on StatusBar (shade 226), reaches 1.65:1'),
            ("a dark scheme's opened edit box outline as dark as the title bar under it",
             {"schemes": lambda s: s.replace('<color name="EditBoxFrame" tone="eeeeee"/>',
                                             '<color name="EditBoxFrame" tone="606060"/>', 1)},
             'scheme "Black": opened edit box outline, EditBoxFrame (shade 255) on TitleBar (shade 206), reaches 1.84:1'),
            ("a light scheme's opened edit box outline as light as the panel under it",
             {"ui": lambda t: set_attribute(t, "EditBoxFrame", "tone", "9c9c9a")},
             'scheme "Gray": opened edit box outline, EditBoxFrame (shade 255) on Panel (shade 255), reaches 1.89:1'),
            ("a light scheme's opened edit box outline a dark grey that the selected row's blue swallows",
             {"ui": lambda t: set_attribute(t, "EditBoxFrame", "tone", "464645")},
             'scheme "Gray": opened edit box outline, EditBoxFrame (shade 255) on Selection (shade 255), reaches 1.69:1'),
            ("a dark scheme's scroll bar as dark as the track it moves in",
             {"schemes": lambda s: s.replace('<color name="ScrollerBar" tone="b6b6b6"/>',
                                             '<color name="ScrollerBar" tone="505050"/>', 1)},
             'scheme "Black": scroll bar thumb, ScrollerBar (shade 188) on ScrollerTrack (shade 214), reaches 1.13:1'),
            ("a light scheme's scroll bar pointed at as light as its track",
             {"ui": lambda t: set_attribute(t, "ScrollerBar_Hilite", "tone", "989896")},
             'scheme "Gray": scroll bar thumb, pointed at, ScrollerBar_Hilite (shade 188) on ScrollerTrack (shade 214), reaches 2.10:1'),
            ("a dark scheme's track arrows as dark as their track",
             {"schemes": lambda s: s.replace('<color name="ScrollerBar" tone="b6b6b6"/>',
                                             '<color name="ScrollerBar" tone="505050"/>', 1)},
             'scheme "Black": scroll track arrow, ScrollerBar (shade 188) on ScrollerTrack (shade 214), reaches 1.13:1'),
            ("a light scheme's pushed track arrow as light as its track",
             {"ui": lambda t: set_attribute(t, "ScrollerBar_Hilite", "tone", "989896")},
             'scheme "Gray": scroll track arrow, pushed, ScrollerBar_Hilite (shade 188) on ScrollerTrack (shade 214), reaches 2.10:1'),
            ("a scheme naming no colour",
             {"schemes": lambda s: s.replace('<scheme name="Blue">',
                                             '<scheme name="Blue">\n    <color name="Nothing" tone="000000"/>', 1)},
             'scheme "Blue": no colour "Nothing"'),
            ("a colour missing from the palette",
             {"ui": lambda t: t.replace(colour_element(t, "PanelText").group(0),
                                        colour_element(t, "PanelText").group(0).replace('"PanelText"', '"PanelWords"'), 1)},
             "pair PanelText on Panel names a colour that does not exist"),
        ]
        for what, args, expected in cases:
            with self.subTest(what):
                status, out = self.run_check(**args)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    USER_INTERFACE = sys.argv.pop(1)
    unittest.main()
