"""The stored layout, read independently of the program, so the tests can say
where on the screen each component must be at a given DPI. A deliberate second reader of
src/Unit1.layout beside the product's own (forms/core): a test that used the product's would
agree with it when both are wrong. The tests and the benchmarks share this one."""
from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path

LAYOUT = Path(__file__).resolve().parents[1] / "src" / "Unit1.layout"


def mul_div(a: int, b: int, c: int) -> int:
    """Windows MulDiv: a*b/c rounded to nearest, halves away from zero."""
    product = a * b
    q, r = divmod(abs(product), c)
    if 2 * r >= c:
        q += 1
    return q if product >= 0 else -q


@dataclass
class Component:
    name: str
    kind: str
    parent: "Component | None"
    props: dict = field(default_factory=dict)
    children: list = field(default_factory=list)

    def prop(self, name, default=None):
        return self.props.get(name, default)

    def rect(self, dpi: int = 96) -> tuple[int, int, int, int]:
        """(left, top, right, bottom) in the form's client coordinates, before clipping."""
        s = lambda v: mul_div(v, dpi, 96)
        if self.parent is None:
            return 0, 0, s(self.props["ClientWidth"]), s(self.props["ClientHeight"])
        ox, oy, _, _ = self.parent.client_rect(dpi)
        left, top = ox + s(self.prop("Left", 0)), oy + s(self.prop("Top", 0))
        return left, top, left + s(self.prop("Width", 0)), top + s(self.prop("Height", 0))

    def client_rect(self, dpi: int = 96):
        l, t, r, b = self.rect(dpi)
        inset = mul_div(2, dpi, 96) if self.prop("BorderStyle") == "bsSingle" else 0
        return l + inset, t + inset, r - inset, b - inset

    def visible_rect(self, dpi: int = 96):
        rect = self.rect(dpi)
        p = self.parent
        while p is not None:
            rect = intersect(rect, p.client_rect(dpi))
            p = p.parent
        return rect


def intersect(a, b):
    r = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
    return r if r[0] < r[2] and r[1] < r[3] else (0, 0, 0, 0)


def _value(text: str):
    text = text.strip()
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if text.startswith('"'):
        return re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), text[1:-1])
    return text


def centre(name: str, dpi: int = 96) -> tuple[int, int]:
    """The middle of a component's visible part in client coordinates: where a click on it goes."""
    left, top, right, bottom = _stored()[name].visible_rect(dpi)
    return (left + right) // 2, (top + bottom) // 2


def _stored() -> dict[str, Component]:
    global _STORED
    if _STORED is None:
        _STORED = load()
    return _STORED


_STORED = None


def load(path: Path = LAYOUT) -> dict[str, Component]:
    components, stack = {}, []
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if m := re.fullmatch(r"object (\w+): (\w+)", line):
            c = Component(m.group(1), m.group(2), stack[-1] if stack else None)
            if c.parent:
                c.parent.children.append(c)
            components[c.name] = c
            stack.append(c)
        elif line == "end":
            stack.pop()
        else:
            key, _, value = line.partition(" = ")
            stack[-1].props[key] = _value(value)
    return components
