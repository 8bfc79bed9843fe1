#!/usr/bin/env python3
"""Draws the program's artwork as SVG and renders every picture to PNG.

    tools/artwork/draw_icons.py            write the SVG sources and render the PNGs
    tools/artwork/draw_icons.py --check    only report pictures whose PNG is missing

The SVG files under src/app/resources/svg/ are the editable sources; the PNGs
beside them in src/app/resources/ are what the resource bundle holds, so the
build never needs a renderer. Rendering uses rsvg-convert (librsvg2-bin).

One visual language: flat light-grey line art on the dark grey #303030 with one
accent colour (the cyan of the sort-indicator header). States:
  normal   light grey lines
  hover    white lines on a lighter plate
  pressed  accent lines on a darker plate
  disabled dim grey lines
"""
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(ROOT, "src", "app", "resources")
SVG = os.path.join(RES, "svg")

BG = "#303030"        # window background
BORDER = "#4a4745"    # borders
DOCK = "#474747"      # dock background
LINE = "#c8c8c8"      # normal line art
WHITE = "#ffffff"     # hover line art
ACCENT = "#14b0d4"    # the one accent colour
ACCENT_DARK = "#0f7f99"
DIM = "#6b6b6b"       # disabled line art
PLATE_HOVER = "#4f4f4f"
PLATE_PRESS = "#222222"
FONT = "Liberation Sans"

STATE_INK = {"normal": LINE, "hover": WHITE, "pressed": ACCENT, "disabled": DIM}
STATE_PLATE = {"normal": None, "hover": PLATE_HOVER, "pressed": PLATE_PRESS, "disabled": None}

pictures = []  # (relative png path, width, height, svg text)


def svg(w, h, body, vb=None):
    vb = vb or f"0 0 {w} {h}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="{vb}">\n'
            f'{body}\n</svg>\n')


def add(path, w, h, body, vb=None):
    pictures.append((path, w, h, svg(w, h, body, vb)))


def plate(state, size=16, r=2.5):
    fill = STATE_PLATE[state]
    if not fill:
        return ""
    return f'<rect x="0.5" y="0.5" width="{size-1}" height="{size-1}" rx="{r}" fill="{fill}"/>'


def stroke(ink, w=1.5):
    return f'fill="none" stroke="{ink}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"'


# ---- glyphs on a 16-unit grid -------------------------------------------------

def g_minus(ink):
    return f'<path d="M4 8H12" {stroke(ink, 1.6)}/>'


def g_plus(ink):
    return f'<path d="M4 8H12M8 4V12" {stroke(ink, 1.6)}/>'


def g_cross(ink, a=4.5, b=11.5, w=1.6):
    return f'<path d="M{a} {a}L{b} {b}M{b} {a}L{a} {b}" {stroke(ink, w)}/>'


def g_help(ink):
    return (f'<circle cx="8" cy="8" r="6.2" {stroke(ink, 1.3)}/>'
            f'<path d="M6.1 6.3C6.1 5.1 7 4.4 8 4.4S9.9 5.1 9.9 6.2C9.9 7.6 8 7.7 8 9.3" {stroke(ink, 1.4)}/>'
            f'<circle cx="8" cy="11.5" r="0.95" fill="{ink}"/>')


def g_gear(ink):
    teeth = "".join(
        f'<rect x="7" y="1.2" width="2" height="3" rx="0.6" fill="{ink}" transform="rotate({a} 8 8)"/>'
        for a in range(0, 360, 45))
    return teeth + f'<circle cx="8" cy="8" r="4.3" {stroke(ink, 1.6)}/><circle cx="8" cy="8" r="1.6" fill="{ink}"/>'


def g_update(ink):
    return (f'<path d="M12.5 8A4.5 4.5 0 1 1 10.9 4.5" {stroke(ink, 1.5)}/>'
            f'<path d="M9.4 2.2L12.2 4.4L9.6 6.6" {stroke(ink, 1.5)}/>')


def g_export(ink):
    return (f'<path d="M6 3.5H3.5V12.5H12.5V10" {stroke(ink, 1.4)}/>'
            f'<path d="M7.5 8.5L12.5 3.5M9 3.5H12.5V7" {stroke(ink, 1.4)}/>')


def g_import(ink):
    return (f'<path d="M6 3.5H3.5V12.5H12.5V10" {stroke(ink, 1.4)}/>'
            f'<path d="M12.5 3.5L7.5 8.5M7.5 5V8.5H11" {stroke(ink, 1.4)}/>')


def g_monitor(ink):
    return (f'<rect x="2" y="3" width="12" height="8" rx="1" {stroke(ink, 1.3)}/>'
            f'<path d="M6 13.5H10M8 11V13.5" {stroke(ink, 1.3)}/>'
            f'<path d="M4.2 9L7 5.6L8.6 7.4L9.8 6.2L11.8 9Z" fill="{ink}"/>')


def g_bandw(ink):
    return (f'<circle cx="8" cy="8" r="5.5" {stroke(ink, 1.3)}/>'
            f'<path d="M8 2.5A5.5 5.5 0 0 1 8 13.5Z" fill="{ink}"/>')


def g_fit(ink):
    return (f'<path d="M2.5 5.5V2.5H5.5M10.5 2.5H13.5V5.5M13.5 10.5V13.5H10.5M5.5 13.5H2.5V10.5" {stroke(ink, 1.4)}/>'
            f'<rect x="5.5" y="5.5" width="5" height="5" {stroke(ink, 1.2)}/>')


def g_text(ink, text, size=7.5, x=8, y=10.8, weight="bold"):
    return (f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" font-weight="{weight}" '
            f'text-anchor="middle" fill="{ink}">{text}</text>')


def g_one_to_one(ink):
    return f'<rect x="1.8" y="3.3" width="12.4" height="9.4" rx="1" {stroke(ink, 1.1)}/>' + g_text(ink, "1:1", 6.4, 8, 10.3)


def g_reset(ink):
    return (f'<path d="M3.6 8A4.4 4.4 0 1 0 5 4.8" {stroke(ink, 1.4)}/>'
            f'<path d="M2.9 2.6L4.9 4.9L2.4 6" {stroke(ink, 1.4)}/>' + g_text(ink, "0", 5.6, 8.4, 10.1))


def g_pipette(ink, fill=None, tip=(2.5, 13.5)):
    # A dropper lying from its bulb (top right) to its tip (bottom left).
    tx, ty = tip
    body = (f'<g transform="translate({tx-2.5} {ty-13.5})">'
            f'<path d="M9.2 4.3L11.7 6.8" {stroke(ink, 1.5)}/>'
            f'<path d="M10.2 2.6L13.4 5.8A1.6 1.6 0 0 0 13.4 3.5L12.5 2.6A1.6 1.6 0 0 0 10.2 2.6Z" fill="{ink}"/>'
            f'<path d="M9.8 5.6L4.2 11.2L3.3 13.5L2.5 13.5L2.5 12.7L4.8 11.8L10.4 6.2" {stroke(ink, 1.2)}/>')
    if fill:
        body += f'<path d="M4.4 11.6L7.6 8.4L8.3 9.1L5.1 12.3Z" fill="{fill}"/>'
    return body + '</g>'


def g_sun(ink, cx=11.5, cy=4.5, r=1.6):
    rays = "".join(
        f'<path d="M{cx} {cy-r-1.1}V{cy-r-2.4}" {stroke(ink, 1)} transform="rotate({a} {cx} {cy})"/>'
        for a in range(0, 360, 60))
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{ink}"/>' + rays


def g_folder(ink, s=1.0):
    return (f'<g transform="scale({s})"><path d="M2 4.5V12.5H14V6H8L6.5 4.5Z" {stroke(ink, 1.3)}/>'
            f'<path d="M2 7.5H14" {stroke(ink, 1.0)}/></g>')


def g_arrow(ink, direction, w=1.6):
    d = {"down": "M4 6L8 10L12 6", "up": "M4 10L8 6L12 10",
         "left": "M10 4L6 8L10 12", "right": "M6 4L10 8L6 12"}[direction]
    return f'<path d="{d}" {stroke(ink, w)}/>'


def g_check(ink):
    return f'<path d="M3.8 8.3L6.8 11.2L12.2 4.9" {stroke(ink, 1.8)}/>'


# ---- the pictures -------------------------------------------------------------

def stylesheet_images():
    st = "stylesheet/sources/themes/"
    # Title-bar buttons, exactly 14 x 14.
    def tb(name, glyph):
        for state, suffix in (("normal", ""), ("hover", "_hover"), ("pressed", "_pressed")):
            ink = STATE_INK[state]
            back = {"normal": "", "hover": f'<rect x="0.5" y="0.5" width="13" height="13" rx="2" fill="{PLATE_HOVER}"/>',
                    "pressed": f'<rect x="0.5" y="0.5" width="13" height="13" rx="2" fill="{PLATE_PRESS}"/>'}[state]
            if name == "close" and state == "hover":
                back = '<rect x="0.5" y="0.5" width="13" height="13" rx="2" fill="#b8433b"/>'
            add(f"{st}dark/{name}{suffix}.png", 14, 14, back + glyph(ink))
    tb("minimize", lambda ink: f'<path d="M3.5 10.5H10.5" {stroke(ink, 1.5)}/>')
    tb("maximize", lambda ink: f'<rect x="3.5" y="3.5" width="7" height="7" {stroke(ink, 1.3)}/><path d="M3.5 4H10.5" {stroke(ink, 2)}/>')
    tb("close", lambda ink: g_cross(ink, 3.8, 10.2, 1.5))
    # The maximise button of a maximised window (checked) shows "restore".
    restore = lambda ink: (f'<rect x="3" y="5.5" width="5.5" height="5.5" {stroke(ink, 1.2)}/>'
                           f'<path d="M5.5 5.5V3H11V8.5H8.5" {stroke(ink, 1.2)}/>')
    add(f"{st}dark/restore.png", 14, 14, restore(LINE))
    add(f"{st}dark/restore_hover.png", 14, 14, f'<rect x="0.5" y="0.5" width="13" height="13" rx="2" fill="{PLATE_HOVER}"/>' + restore(WHITE))

    # Message-box icons, 32 x 32: question and information in the accent colour, warning in
    # amber, critical in the red of the close button's hover plate.
    def badge(fill, glyph):
        return f'<circle cx="16" cy="16" r="13.5" fill="{fill}"/>' + glyph
    add(f"{st}dark/msgbox_question.png", 32, 32, badge(ACCENT_DARK,
        f'<path d="M11.8 12.2C11.8 9.6 13.6 8 16 8C18.4 8 20.2 9.6 20.2 11.8C20.2 14.6 16.2 15 16.2 18.6" {stroke(WHITE, 2.6)}/>'
        f'<circle cx="16.2" cy="23.4" r="1.7" fill="{WHITE}"/>'))
    add(f"{st}dark/msgbox_information.png", 32, 32, badge(ACCENT_DARK,
        f'<circle cx="16" cy="9.6" r="1.8" fill="{WHITE}"/><path d="M16 14V23.5" {stroke(WHITE, 2.8)}/>'))
    add(f"{st}dark/msgbox_warning.png", 32, 32,
        f'<path d="M16 3.5L29 27.5H3Z" fill="#d9a21b" stroke="#d9a21b" stroke-width="2" stroke-linejoin="round"/>'
        f'<path d="M16 11.5V19.5" {stroke("#262626", 2.8)}/><circle cx="16" cy="23.6" r="1.7" fill="#262626"/>')
    add(f"{st}dark/msgbox_critical.png", 32, 32, badge("#b8433b", g_cross(WHITE, 11, 21, 2.8)))

    # Arrows used by header sort indicators, combo boxes, spin boxes and scroll bars.
    for d in ("down", "up", "left", "right"):
        for state, suffix in (("normal", ""), ("hover", "_hover"), ("disabled", "_disabled")):
            # The disabled arrows are dark: besides disabled fields they also mark the sort
            # order on the accent-coloured header section.
            ink = {"normal": LINE, "hover": WHITE, "disabled": "#1c1c1c"}[state]
            add(f"{st}dark/{d}_arrow{suffix}.png", 10, 10, g_arrow(ink, d, 1.7), "0 0 16 16")

    # Check boxes and radio buttons, 14 x 14.
    def box(name, inner, state):
        edge = {"normal": "#8a8a8a", "hover": WHITE, "pressed": ACCENT, "disabled": "#555555"}[state]
        fill = {"normal": "#262626", "hover": "#2c2c2c", "pressed": "#1d1d1d", "disabled": "#2e2e2e"}[state]
        if name == "checkbox":
            frame = f'<rect x="1" y="1" width="14" height="14" rx="2" fill="{fill}" stroke="{edge}" stroke-width="1.2"/>'
        else:
            frame = f'<circle cx="8" cy="8" r="7" fill="{fill}" stroke="{edge}" stroke-width="1.2"/>'
        return frame + inner
    for state in ("normal", "hover", "pressed", "disabled"):
        mark = ACCENT if state != "disabled" else DIM
        if state == "pressed":
            mark = WHITE
        suffix = "" if state == "normal" else "_" + state
        add(f"{st}dark/checkbox_unchecked{suffix}.png", 14, 14, box("checkbox", "", state), "0 0 16 16")
        add(f"{st}dark/checkbox_checked{suffix}.png", 14, 14, box("checkbox", g_check(mark), state), "0 0 16 16")
        add(f"{st}dark/checkbox_indeterminate{suffix}.png", 14, 14,
            box("checkbox", f'<rect x="4.5" y="7" width="7" height="2" fill="{mark}"/>', state), "0 0 16 16")
        add(f"{st}dark/radio_unchecked{suffix}.png", 14, 14, box("radio", "", state), "0 0 16 16")
        add(f"{st}dark/radio_checked{suffix}.png", 14, 14,
            box("radio", f'<circle cx="8" cy="8" r="3.6" fill="{mark}"/>', state), "0 0 16 16")

    # Slider handles, 14 x 14, and the groove picture is drawn by rules.
    for state, (fill, edge) in {"normal": ("#d0d0d0", "#8a8a8a"), "hover": (WHITE, ACCENT),
                                "pressed": (ACCENT, WHITE), "disabled": ("#5a5a5a", "#444444")}.items():
        suffix = "" if state == "normal" else "_" + state
        add(f"{st}dark/slider_handle{suffix}.png", 14, 14,
            f'<circle cx="7" cy="7" r="5.6" fill="{fill}" stroke="{edge}" stroke-width="1.2"/>')

    # Tree branches (metadata tree), 10 x 10.
    add(f"{st}dark/branch_closed.png", 10, 10, g_arrow(LINE, "right", 1.8), "0 0 16 16")
    add(f"{st}dark/branch_open.png", 10, 10, g_arrow(LINE, "down", 1.8), "0 0 16 16")
    # Dock float and close buttons, 12 x 12.
    add(f"{st}dark/dock_close.png", 12, 12, g_cross(LINE, 4, 12, 1.8), "0 0 16 16")
    add(f"{st}dark/dock_close_hover.png", 12, 12, g_cross(WHITE, 4, 12, 1.8), "0 0 16 16")
    add(f"{st}dark/dock_float.png", 12, 12,
        f'<rect x="2.5" y="5.5" width="8" height="8" {stroke(LINE, 1.4)}/><path d="M6 2.5H13.5V10" {stroke(LINE, 1.4)}/>', "0 0 16 16")
    add(f"{st}dark/dock_float_hover.png", 12, 12,
        f'<rect x="2.5" y="5.5" width="8" height="8" {stroke(WHITE, 1.4)}/><path d="M6 2.5H13.5V10" {stroke(WHITE, 1.4)}/>', "0 0 16 16")
    # Menu check mark and radio mark, 14 x 14.
    add(f"{st}dark/menu_check.png", 14, 14, g_check(WHITE), "0 0 16 16")
    add(f"{st}dark/menu_radio.png", 14, 14, f'<circle cx="8" cy="8" r="3" fill="{WHITE}"/>', "0 0 16 16")
    add(f"{st}dark/menu_submenu.png", 8, 8, g_arrow(LINE, "right", 2.2), "0 0 16 16")
    # Tool-bar handle and separator.
    add(f"{st}dark/toolbar_handle.png", 6, 16,
        "".join(f'<circle cx="3" cy="{y}" r="0.9" fill="{DIM}"/>' for y in (4, 7, 10, 13)))

    # Push-button backgrounds, used as 4 10 4 10 border images.
    add(f"{st}buttons/blue.png", 40, 24,
        f'<rect x="0.5" y="0.5" width="39" height="23" rx="3.5" fill="{ACCENT_DARK}" stroke="{ACCENT}"/>')
    add(f"{st}buttons/grey.png", 40, 24,
        f'<rect x="0.5" y="0.5" width="39" height="23" rx="3.5" fill="#444444" stroke="#5c5a58"/>')
    # Separator lines: one dark pixel row, and an etched row pair.
    add(f"{st}black_line.png", 16, 1, f'<rect width="16" height="1" fill="#161616"/>')
    add(f"{st}sizeGrip.png", 16, 16,
        "".join(f'<rect x="{x}" y="{y}" width="2" height="2" fill="#9a9a9a"/>'
                for x, y in ((12, 4), (8, 8), (12, 8), (4, 12), (8, 12), (12, 12))))
    add(f"{st}plusminus/minusicon.png", 16, 16, f'<circle cx="8" cy="8" r="6" {stroke(LINE, 1.3)}/>' + g_minus(LINE))
    add(f"{st}plusminus/plusicon.png", 16, 16, f'<circle cx="8" cy="8" r="6" {stroke(LINE, 1.3)}/>' + g_plus(LINE))
    # Document tab close buttons (the sheet sizes the button 19 x 12).
    add(f"{st}tab/close.png", 12, 12, g_cross(LINE, 4.5, 11.5, 1.8), "0 0 16 16")
    add(f"{st}tab/close-hover-pressed.png", 12, 12,
        f'<circle cx="8" cy="8" r="7.5" fill="{PLATE_HOVER}"/>' + g_cross(WHITE, 5, 11, 1.8), "0 0 16 16")
    add(f"{st}tab/close-edited.png", 12, 12, f'<circle cx="8" cy="8" r="3.6" fill="{ACCENT}"/>', "0 0 16 16")
    add(f"{st}tab/close-edited-hover.png", 12, 12,
        f'<circle cx="8" cy="8" r="7.5" fill="{PLATE_HOVER}"/>' + g_cross(ACCENT, 5, 11, 1.8), "0 0 16 16")


def stylesheet_legacy_images():
    # The cancel button of the progress widget sits under a prefix of its own.
    add("stylesheet/themes/buttons/cancel-button.png", 16, 16,
        f'<circle cx="8" cy="8" r="6.6" {stroke(LINE, 1.3)}/>' + g_cross(LINE, 5.6, 10.4, 1.5))


def icon_images():
    ic = "icons/sources/themes/"
    # The application icon: a tone curve over a split dark/bright square.
    def app_icon(size):
        body = (f'<rect x="1" y="1" width="30" height="30" rx="6" fill="#262626" stroke="{ACCENT}" stroke-width="1.6"/>'
                f'<path d="M6 25C12 25 13 7 26 7" {stroke(WHITE, 2.6)}/>'
                f'<circle cx="26" cy="7" r="2.4" fill="{ACCENT}"/><circle cx="6" cy="25" r="2.4" fill="{LINE}"/>')
        add(f"{ic}hdrzentor-{size}.png", size, size, body, "0 0 32 32")
    for s in (16, 32, 48, 256):
        app_icon(s)
    add(f"{ic}close_item_button.png", 16, 16, g_cross(LINE, 4.5, 11.5, 1.6))
    add(f"{ic}help-icon.png", 16, 16, g_help(LINE))
    add(f"{ic}pref-icon.png", 16, 16, g_gear(LINE))
    add(f"{ic}hline.png", 16, 2, f'<rect width="16" height="1" fill="#1c1c1c"/><rect y="1" width="16" height="1" fill="#505050"/>')
    add(f"{ic}minusicon.png", 16, 16, g_minus(LINE))
    add(f"{ic}plusicon.png", 16, 16, g_plus(LINE))
    # Preferences tabs: 32 x 32.
    add(f"{ic}settings/general.png", 32, 32,
        f'<path d="M4 4.5H12M4 8H12M4 11.5H12" {stroke(LINE, 1.1)}/>'
        f'<circle cx="6" cy="4.5" r="1.5" fill="{BG}" stroke="{LINE}" stroke-width="1.1"/>'
        f'<circle cx="10" cy="8" r="1.5" fill="{BG}" stroke="{ACCENT}" stroke-width="1.1"/>'
        f'<circle cx="7" cy="11.5" r="1.5" fill="{BG}" stroke="{LINE}" stroke-width="1.1"/>', "0 0 16 16")
    add(f"{ic}settings/export.png", 32, 32,
        f'<rect x="2" y="3.5" width="9" height="9" rx="1" {stroke(LINE, 1.1)}/>'
        f'<path d="M4 10.5L6.2 7.5L7.8 9.2L9 8L10.5 10" fill="none" stroke="{LINE}" stroke-width="0.9"/>'
        f'<path d="M9.5 6.5H14.5M12.5 4.5L14.5 6.5L12.5 8.5" {stroke(ACCENT, 1.2)}/>', "0 0 16 16")
    add(f"{ic}settings/presets.png", 32, 32,
        f'<rect x="5" y="2.5" width="8.5" height="8.5" rx="1" {stroke(DIM, 1.1)}/>'
        f'<rect x="2.5" y="5" width="8.5" height="8.5" rx="1" fill="{BG}" stroke="{LINE}" stroke-width="1.1"/>'
        f'<path d="M4 12L6 9L7.5 10.5L8.5 9.5L10 11.5" fill="none" stroke="{ACCENT}" stroke-width="0.9"/>', "0 0 16 16")
    add(f"{ic}settings/performance.png", 32, 32,
        f'<path d="M2.5 11.5A5.5 5.5 0 1 1 13.5 11.5" {stroke(LINE, 1.2)}/>'
        f'<path d="M8 11L11 6" {stroke(ACCENT, 1.3)}/><circle cx="8" cy="11" r="1.1" fill="{LINE}"/>'
        f'<path d="M4 8.2L4.8 8.6M8 5V5.9M12 8.2L11.2 8.6" {stroke(LINE, 0.9)}/>', "0 0 16 16")
    add(f"{ic}settings/exportbutton.png", 16, 16, g_export(LINE))
    add(f"{ic}settings/importbutton.png", 16, 16, g_import(LINE))
    # The shadow ring of the welcome panel: 16 x 16 pieces, each labels scales its own.
    def shadow(name, cx, cy, kind):
        grad_id = "g"
        if kind == "corner":
            grad = (f'<radialGradient id="{grad_id}" cx="{cx}" cy="{cy}" r="16" gradientUnits="userSpaceOnUse">'
                    f'<stop offset="0" stop-color="#000" stop-opacity="0.55"/><stop offset="1" stop-color="#000" stop-opacity="0"/></radialGradient>')
        else:
            x1, y1, x2, y2 = {"ct": (0, 16, 0, 0), "cb": (0, 0, 0, 16), "lc": (16, 0, 0, 0), "rc": (0, 0, 16, 0)}[name]
            grad = (f'<linearGradient id="{grad_id}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" gradientUnits="userSpaceOnUse">'
                    f'<stop offset="0" stop-color="#000" stop-opacity="0.55"/><stop offset="1" stop-color="#000" stop-opacity="0"/></linearGradient>')
        add(f"{ic}shadow/shadow_{name}.png", 16, 16, f'<defs>{grad}</defs><rect width="16" height="16" fill="url(#{grad_id})"/>')
    shadow("lt", 16, 16, "corner"); shadow("rt", 0, 16, "corner")
    shadow("lb", 16, 0, "corner"); shadow("rb", 0, 0, "corner")
    for n in ("ct", "cb", "lc", "rc"):
        shadow(n, 0, 0, "edge")
    # Title bars of the collapsible panels: drawn stretched over the whole bar.
    def bar(path, top, bottom, ink, chevron, edge="#1f1f1f"):
        glyph = {"open": "M283 9L287 13L291 9", "close": "M285 7L289 11L285 15",
                 "moves": "M283.5 8.5L289.5 13.5M283.5 13.5L289.5 8.5"}[chevron]
        if chevron == "moves":
            glyph = "M284 13L288 9L292 13"
        body = (f'<defs><linearGradient id="b" x1="0" y1="0" x2="0" y2="22" gradientUnits="userSpaceOnUse">'
                f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient></defs>'
                f'<rect width="300" height="22" fill="url(#b)"/><rect y="21" width="300" height="1" fill="{edge}"/>'
                f'<rect width="300" height="1" fill="#ffffff" fill-opacity="0.08"/>'
                f'<path d="{glyph}" {stroke(ink, 1.6)}/>')
        add(path, 300, 22, body)
    for state in ("open", "close", "moves"):
        bar(f"{ic}titlebar/titlebar_{state}.png", "#555555", "#414141", LINE, state)
        bar(f"{ic}operationTitlebar/operationTitlebar_{state}.png", "#4a4a4a", "#3a3a3a", LINE, state)
        bar(f"{ic}operationTitlebar/selectTitlebar_{state}.png", "#1aa0bf", "#0f7891", WHITE, state, "#0a5566")
        bar(f"{ic}operationTitlebar/disableTitlebar_{state}.png", "#393939", "#353535", DIM, state)


def statusbar_images():
    sb = "statusbar/sources/themes/statusbar/"
    add(f"{sb}profile.png", 16, 16, g_monitor(LINE))
    add(f"{sb}profile-hover.png", 16, 16, plate("pressed") + g_monitor(ACCENT))
    add(f"{sb}bandw.png", 16, 16, g_bandw(LINE))
    add(f"{sb}b_w_arrow.png", 6, 16, f'<path d="M0.5 7H5.5L3 10Z" fill="{LINE}"/>')
    add(f"{sb}to0.png", 16, 16, g_reset(LINE))
    add(f"{sb}to0-hover-pressed.png", 16, 16, plate("pressed") + g_reset(ACCENT))
    add(f"{sb}plus.png", 16, 16, g_plus(LINE))
    add(f"{sb}plus-hover-pressed.png", 16, 16, plate("pressed") + g_plus(ACCENT))
    add(f"{sb}toscreen.png", 16, 16, g_fit(LINE))
    add(f"{sb}1x1.png", 16, 16, g_one_to_one(LINE))
    add(f"{sb}1x1-hover-pressed.png", 16, 16, plate("pressed") + g_one_to_one(ACCENT))


def filmstrip_images():
    fs = "filmstrip/res/filmstrip/"
    # The delete button of a preset entry, a 16 x 16 square in its corner.
    add(f"{fs}deletepreset-normal.png", 16, 16,
        f'<rect x="0.5" y="0.5" width="15" height="15" rx="2.5" fill="#262626" fill-opacity="0.85" stroke="{DIM}"/>'
        + g_cross(LINE, 5, 11, 1.5))
    add(f"{fs}deletepreset-hover.png", 16, 16,
        f'<rect x="0.5" y="0.5" width="15" height="15" rx="2.5" fill="#b8433b" stroke="#e06a60"/>' + g_cross(WHITE, 5, 11, 1.6))
    add(f"{fs}plus.png", 16, 16, g_plus(LINE))
    add(f"{fs}update.png", 16, 16, g_update(LINE))
    # The "Add Preset" entry: a 64 x 64 dashed frame with a plus, in three states.
    for state, name in (("normal", "plus-normal"), ("hover", "plus-hover"), ("pressed", "plus-press")):
        ink = STATE_INK[state]
        back = {"normal": "none", "hover": "#3a3a3a", "pressed": "#242424"}[state]
        add(f"{fs}{name}.png", 64, 64,
            f'<rect x="4" y="4" width="56" height="56" rx="6" fill="{back}" stroke="{ink}" stroke-width="2" stroke-dasharray="6 4"/>'
            f'<path d="M32 20V44M20 32H44" {stroke(ink, 3)}/>')


def preset_images():
    pr = "presets/res/presets/"
    # Frames stretched over a whole preset entry; "styles-frame" marks the chosen preset.
    add(f"{pr}styles-frame.png", 156, 145,
        f'<rect x="1.5" y="1.5" width="153" height="142" rx="4" fill="#1d3d45" stroke="{ACCENT}" stroke-width="3"/>')
    add(f"{pr}styles-frame-selected.png", 156, 145,
        f'<rect x="1" y="1" width="154" height="143" rx="4" fill="#2a2a2a" stroke="{BORDER}" stroke-width="2"/>')


def welcome_images():
    wl = "welcome/res/welcome/"
    add(f"{wl}hdr-zentor-title.png", 360, 56,
        f'<text x="180" y="42" font-family="{FONT}" font-size="40" text-anchor="middle" fill="{WHITE}">'
        f'<tspan font-weight="bold">HDR</tspan>&#160;Zentor&#160;<tspan fill="{ACCENT}">2</tspan></text>')
    add(f"{wl}line.png", 2, 16, f'<rect width="1" height="16" fill="#2a2a2a"/><rect x="1" width="1" height="16" fill="#5a5a5a"/>')
    add(f"{wl}openfile-icon-48x48.png", 48, 48,
        f'<path d="M5 11V39H43V17H24L19 11Z" {stroke(LINE, 2.2)}/><path d="M5 21H43" {stroke(LINE, 1.6)}/>'
        f'<path d="M24 35V25M19.5 29.5L24 25L28.5 29.5" {stroke(ACCENT, 2.4)}/>')
    add(f"{wl}merge-icon-48x48.png", 48, 48,
        f'<rect x="5" y="5" width="22" height="22" rx="2" fill="#222" stroke="{DIM}" stroke-width="2"/>'
        f'<rect x="12" y="12" width="22" height="22" rx="2" fill="#3a3a3a" stroke="{LINE}" stroke-width="2"/>'
        f'<rect x="19" y="19" width="24" height="24" rx="2" fill="#262626" stroke="{ACCENT}" stroke-width="2.4"/>'
        f'<path d="M23 38C28 38 29 25 39 24" {stroke(WHITE, 2.2)}/>')
    add(f"{wl}slideshow-48x48.png", 48, 48,
        f'<rect x="4" y="9" width="40" height="28" rx="3" {stroke(LINE, 2.2)}/>'
        f'<path d="M20 16V30L31 23Z" fill="{ACCENT}"/><path d="M17 43H31M24 37V43" {stroke(LINE, 2.2)}/>')
    add(f"{wl}nvt-logo.png", 120, 36,
        f'<rect x="2" y="6" width="24" height="24" rx="4" fill="none" stroke="{ACCENT}" stroke-width="2"/>'
        f'<path d="M8 24V12L20 24V12" {stroke(WHITE, 2.4)}/>'
        f'<text x="34" y="26" font-family="{FONT}" font-size="19" font-weight="bold" fill="{LINE}">NVT</text>')


def general_images():
    im = "images/res/about/"
    add(f"{im}company.png", 120, 36,
        f'<rect x="2" y="6" width="24" height="24" rx="4" fill="none" stroke="{ACCENT}" stroke-width="2"/>'
        f'<path d="M8 24V12L20 24V12" {stroke(WHITE, 2.4)}/>'
        f'<text x="34" y="26" font-family="{FONT}" font-size="19" font-weight="bold" fill="{LINE}">NVT</text>')
    # The product picture heading the about box.
    steps = "".join(f'<rect x="{20 + i * 26}" y="120" width="26" height="14" fill="rgb({v},{v},{v})"/>'
                    for i, v in enumerate(range(20, 260, 22)))
    add(f"{im}product_tm.png", 600, 150,
        f'<rect width="600" height="150" fill="#262626"/>'
        f'<path d="M20 110C150 110 170 30 320 28" {stroke(ACCENT, 3)}/>'
        f'<text x="580" y="70" font-family="{FONT}" font-size="44" text-anchor="end" fill="{WHITE}">'
        f'<tspan font-weight="bold">HDR</tspan>&#160;Zentor&#160;<tspan fill="{ACCENT}">2</tspan></text>'
        f'<text x="580" y="100" font-family="{FONT}" font-size="15" text-anchor="end" fill="{LINE}">high dynamic range photography</text>'
        + steps)


def cursor_images():
    cu = "cursor/sources/themes/"
    # 32 x 32 cursors; black outline so they read on light and dark pictures.
    def outlined(path_d, extra=""):
        return (f'<path d="{path_d}" fill="{WHITE}" stroke="#000" stroke-width="1.4" stroke-linejoin="round"/>' + extra)
    # Open hand: its first finger tip is near the hot spot (2, 2).
    hand_open = ("M3 3.5C3 2 5 2 5 3.5L6.5 12V4C6.5 2.5 8.7 2.5 8.7 4V11.5V3C8.7 1.5 11 1.5 11 3V11.5V4.5"
                 "C11 3 13.2 3 13.2 4.5V12.5V7.5C13.2 6 15.4 6 15.4 7.5V17C15.4 22 12.5 24.5 9.5 24.5"
                 "C6.5 24.5 5.5 23 4 20L1.5 14C1 12.6 2.7 11.7 3.6 12.9L5 15Z")
    add(f"{cu}cursor_grab.png", 32, 32, outlined(hand_open))
    hand_closed = ("M3.5 9C3.5 7.5 5.5 7.5 5.5 9V8C5.5 6.5 7.7 6.5 7.7 8V7.5C7.7 6 9.9 6 9.9 7.5V8"
                   "C9.9 6.5 12.1 6.5 12.1 8V9C12.1 7.5 14.3 7.5 14.3 9V16C14.3 21 11.5 23.5 8.5 23.5"
                   "C5.5 23.5 3.5 21 3.5 17Z")
    add(f"{cu}cursor_grabbing.png", 32, 32, outlined(hand_closed))
    # Magnifier: the lens centre is the picture centre (hot spot at the centre).
    add(f"{cu}cursor_lupa.png", 32, 32,
        f'<path d="M21.5 21.5L29 29" stroke="#000" stroke-width="5" stroke-linecap="round"/>'
        f'<path d="M21.5 21.5L29 29" stroke="{WHITE}" stroke-width="2.6" stroke-linecap="round"/>'
        f'<circle cx="16" cy="16" r="7.5" fill="#ffffff" fill-opacity="0.18" stroke="#000" stroke-width="4"/>'
        f'<circle cx="16" cy="16" r="7.5" fill="none" stroke="{WHITE}" stroke-width="2"/>'
        f'<path d="M12.5 16H19.5M16 12.5V19.5" stroke="#000" stroke-width="1.6"/>')
    # Pipette: its tip is the picture centre (hot spot at the centre).
    add(f"{cu}cursor_white_pipette.png", 32, 32,
        f'<g transform="translate(16 16)">'
        f'<path d="M0 0L1.2 -2.6L11.5 -12.9L14.5 -9.9L4.2 0.4Z" fill="{WHITE}" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/>'
        f'<path d="M10 -15.5L15.5 -10L13.5 -8L8 -13.5Z" fill="#000"/>'
        f'<path d="M11.5 -14L14.5 -17A2 2 0 0 1 17.5 -14L14.5 -11Z" fill="#000"/></g>'
        f'<circle cx="16" cy="16" r="1" fill="#000"/>')


def pipette_images():
    pp = "pipette/sources/themes/pipette/"
    add(f"{pp}bright.png", 16, 16, g_pipette(LINE, WHITE) + g_sun(WHITE, 4.2, 4.2, 1.5))
    add(f"{pp}dragpip.png", 16, 16, plate("pressed") + g_pipette(ACCENT, ACCENT))
    add(f"{pp}midtone.png", 16, 16, g_pipette(LINE, "#8c8c8c"))
    add(f"{pp}midtone_disabled.png", 16, 16, g_pipette(DIM, "#4a4a4a"))


def thumbnail_images():
    th = "thumbnail/res/thumbnail/"
    add(f"{th}default-thumbnail.png", 100, 66,
        f'<rect x="0.5" y="0.5" width="99" height="65" fill="#2a2a2a" stroke="{BORDER}"/>'
        f'<path d="M28 48L42 30L52 41L59 34L72 48Z" fill="#9a9a9a"/><circle cx="66" cy="22" r="5" fill="#9a9a9a"/>')
    for name, text, fill in (("raw", "RAW", "#7a5a2a"), ("qoz", "HDR", ACCENT_DARK),
                             ("jpg", "JPG", "#4a4a4a"), ("tif", "TIF", "#3f5a3f")):
        add(f"{th}{name}.png", 46, 22,
            f'<rect x="0.5" y="0.5" width="45" height="21" rx="4" fill="{fill}" fill-opacity="0.92" stroke="#1a1a1a"/>'
            f'<text x="23" y="15.5" font-family="{FONT}" font-size="12" font-weight="bold" text-anchor="middle" fill="{WHITE}">{text}</text>')


def histogram_images():
    hi = "histogram/sources/themes/histogram/"
    # Threshold buttons of the histogram panel: clipping warnings off and on.
    add(f"{hi}threshold.png", 12, 12, f'<path d="M2 10H10L6 3Z" {stroke(LINE, 1.3)}/>')
    add(f"{hi}threshold-on.png", 12, 12, f'<path d="M2 10H10L6 3Z" fill="{ACCENT}" stroke="{ACCENT}" stroke-width="1.3" stroke-linejoin="round"/>')


def build_list():
    for fn in (stylesheet_images, stylesheet_legacy_images, icon_images, statusbar_images, filmstrip_images,
               preset_images, welcome_images, general_images, cursor_images, pipette_images, thumbnail_images,
               histogram_images):
        fn()


def main():
    build_list()
    if "--check" in sys.argv:
        missing = [p for p, *_ in pictures if not os.path.exists(os.path.join(RES, p))]
        for p in missing:
            print("missing:", p)
        return 1 if missing else 0
    for rel, w, h, text in pictures:
        svg_path = os.path.join(SVG, rel[:-4] + ".svg")
        png_path = os.path.join(RES, rel)
        os.makedirs(os.path.dirname(svg_path), exist_ok=True)
        os.makedirs(os.path.dirname(png_path), exist_ok=True)
        with open(svg_path, "w") as f:
            f.write(text)
        subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png_path, svg_path], check=True)
    print(f"rendered {len(pictures)} pictures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
