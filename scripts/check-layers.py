#!/usr/bin/env python3
"""Fails when the panel's libraries do not link one way, or when one that must not draw does.

Reads the target graph that CMake writes (--graphviz) for a throwaway configuration of the
dev preset, so the build folders are left alone. Two rules:
- no cycle among the panel's own libraries (ardelo_*): each links only the ones below it;
- server control, web access and what they stand on draw nothing: no library but those in
  DRAWING reaches Qt Gui or Widgets, however its link lists grow.

    scripts/check-layers.py [PRESET]    (dev when none is named)
"""
import pathlib
import re
import subprocess
import sys
import tempfile

# The libraries that draw: the desktop shell's side of the window, the first-frame probe,
# the screen and the application around it. Every other ardelo_* library draws nothing.
DRAWING = {"ardelo_desktop", "ardelo_first_frame_probe", "ardelo_screen", "ardelo_app",
           "ardelo_core"}
DRAWING_QT = {"Qt6::Gui", "Qt6::Widgets"}
LIBRARY_SHAPES = {"octagon", "pentagon"}  # static and interface libraries

root = pathlib.Path(__file__).resolve().parent.parent
preset = sys.argv[1] if len(sys.argv) > 1 else "dev"

with tempfile.TemporaryDirectory(prefix="ardelo-layers-") as scratch:
    dot = pathlib.Path(scratch, "graph", "targets.dot")
    configured = subprocess.run(
        ["cmake", "--preset", preset, "-B", str(pathlib.Path(scratch, "build")),
         f"--graphviz={dot}"],
        cwd=root, capture_output=True, text=True)
    if configured.returncode != 0:
        sys.stderr.write(configured.stdout + configured.stderr)
        sys.exit("check-layers: the configuration failed")
    text = dot.read_text()

labels, shapes, links = {}, {}, {}
for node, label, shape in re.findall(
        r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];', text, re.M):
    labels[node], shapes[label] = label, shape
for source, target in re.findall(r'^\s*"(node\d+)" -> "(node\d+)"', text, re.M):
    links.setdefault(labels[source], set()).add(labels[target])

# The panel's libraries; the suites' support library is no part of it.
ours = sorted(name for name, shape in shapes.items()
              if name.startswith("ardelo_") and not name.startswith("ardelo_test")
              and shape in LIBRARY_SHAPES)
if not ours:
    sys.exit("check-layers: no ardelo_* library in the target graph")
failures = []

# Cycles: the strongly connected components of the graph among our libraries (Tarjan).
index, lowlink, on_stack, stack, components = {}, {}, set(), [], []


def visit(name):
    index[name] = lowlink[name] = len(index)
    stack.append(name)
    on_stack.add(name)
    for linked in sorted(links.get(name, ())):
        if linked not in ours:
            continue
        if linked not in index:
            visit(linked)
            lowlink[name] = min(lowlink[name], lowlink[linked])
        elif linked in on_stack:
            lowlink[name] = min(lowlink[name], index[linked])
    if lowlink[name] == index[name]:
        component = []
        while True:
            member = stack.pop()
            on_stack.discard(member)
            component.append(member)
            if member == name:
                break
        components.append(sorted(component))


for name in ours:
    if name not in index:
        visit(name)
for component in components:
    if len(component) > 1 or component[0] in links.get(component[0], ()):
        ties = [f"{a} -> {b}" for a in component for b in sorted(links.get(a, ()))
                if b in component]
        failures.append("a cycle among " + ", ".join(component) + ": " + "; ".join(ties))

# Drawing: what each library that must not draw reaches, through every link.
for name in ours:
    if name in DRAWING:
        continue
    route = {name: None}
    queue = [name]
    while queue:
        current = queue.pop(0)
        for linked in sorted(links.get(current, ())):
            if linked not in route:
                route[linked] = current
                queue.append(linked)
    # The first drawing library met on the way is the one to name.
    drawing = next((step for step in route if step in DRAWING_QT), None)
    if drawing:
        path, step = [], drawing
        while step is not None:
            path.append(step)
            step = route[step]
        failures.append(f"{name} must not link {drawing}: " + " -> ".join(reversed(path)))

for failure in failures:
    print(f"check-layers: {failure}", file=sys.stderr)
if failures:
    sys.exit(1)
print(f"check-layers: {len(ours)} libraries link one way; none but the window's draws")
