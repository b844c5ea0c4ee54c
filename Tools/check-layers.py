#!/usr/bin/env python3
"""Layer check: no source includes a header of a layer above its own.

    check-layers.py <build>/layers.txt <source root>
    check-layers.py --map <build>/layers.txt <source root> [<path>...]

With --map it checks nothing and prints the library of every file of the tree (or of the files and
folders given, relative to the source root), one "<file>\t<library>" line each in path order, files
that belong to no library as "<file>\t-"; from the checkout: python3 Tools/check-layers.py --map
build/layers.txt .

layers.txt is written by CMake (cmake/QelLayers.cmake): the declared layer table of the top-level
CMakeLists.txt, the library targets with their source files, link lines and include folders. A table
line is "<library>: <libraries it may link>", optionally followed by "never: <libraries>": libraries
that the line must not reach, directly or through the lines it names.

Each file of the tree belongs to one library: the library whose source list names it; else, for a
header, the library of the .cpp of the same name beside it (or in the src/ folder beside it); else the
one library that owns every listed source of its folder (and of the src/ folder beside it). Every file under Sources/ and Include/ must
find its library this way. A file may include headers of its own library and of the libraries reachable
through its library's line in the table. Headers of tests and tools belong to no library and stand
above every layer. Libraries that the table declares but the build does not define yet are planned
layers: they may be named in lines but have no files to check.

Every header under Sources/ says its library in its opening note (the comment lines it starts with), on a
line of its own: "// Library: <library>." The check holds that line to the map: a header without it, with
it twice, or naming another library than the one it belongs to is reported.

Exit status 0 when every include and every link line fits the table (for --map: always, but on bad
input), 1 when one does not, 2 on bad input.
"""

import os
import re
import sys

# Includes that cross the layers on purpose: (including file, included header) -> why. Paths relative
# to the source root. Keep it short; each entry says why the include cannot go the right way.
ALLOWED = {}

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inl")
HEADER_SUFFIXES = (".h", ".hpp", ".inl")
CHECKED_FOLDERS = ("Sources", "Include")
NOTED_FOLDER = "Sources"
LIBRARY_LINE_RE = re.compile(r"^//\s*Library:\s*(.*?)\s*$")
LIBRARY_LINE_FORM = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\.$")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LINK_ONLY_RE = re.compile(r"^\$<LINK_ONLY:([^>]+)>$")
# A library list linked with a feature: $<LINK_LIBRARY:WHOLE_ARCHIVE,a,b,c>.
LINK_LIBRARY_RE = re.compile(r"^\$<LINK_LIBRARY:[^,>]+,([^>]+)>$")


def fail_input(message):
    print(f"layers: {message}", file=sys.stderr)
    sys.exit(2)


def read_facts(path):
    table = []  # (name, [deps], [never reached]) in declaration order
    targets = {}  # name -> source folder
    links = {}  # name -> [linked names]
    sources = {}  # name -> [absolute paths]
    include_dirs = []
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        fail_input(f"cannot read {path}: {e.strerror} (configure the build first)")
    for number, line in enumerate(lines, 1):
        fields = line.split("\t")
        kind = fields[0]
        if kind == "layer" and len(fields) == 2:
            name, sep, deps = fields[1].partition(":")
            if not sep or not name.strip():
                fail_input(f'table entry "{fields[1]}" is not "<library>: <libraries>"')
            deps, _, never = deps.partition("never:")
            table.append((name.strip(), deps.split(), never.split()))
        elif kind == "target" and len(fields) == 4:
            targets[fields[1]] = fields[3]
        elif kind == "link" and len(fields) == 3:
            m = LINK_ONLY_RE.match(fields[2])
            feature = LINK_LIBRARY_RE.match(fields[2])
            if m:
                linked = [m.group(1)]
            elif feature:
                linked = [name for name in feature.group(1).split(",") if name]
            else:
                linked = [fields[2]]
            links.setdefault(fields[1], []).extend(linked)
        elif kind == "source" and len(fields) == 3:
            sources.setdefault(fields[1], []).append(os.path.normpath(fields[2]))
        elif kind == "include" and len(fields) == 3:
            include_dirs.append(os.path.normpath(fields[2]))
        else:
            fail_input(f"{path}:{number}: unreadable line")
    return table, targets, links, sources, include_dirs


def reachable(start, edges):
    seen = set()
    stack = list(edges.get(start, []))
    while stack:
        name = stack.pop()
        if name not in seen:
            seen.add(name)
            stack.extend(edges.get(name, []))
    return seen


def main():
    args = sys.argv[1:]
    show_map = bool(args) and args[0] == "--map"
    if show_map:
        args = args[1:]
    if len(args) < 2 or (len(args) > 2 and not show_map):
        fail_input("usage: check-layers.py [--map] <build>/layers.txt <source root> [<path>...]")
    facts_path, root = args[0], os.path.abspath(args[1])
    build_dir = os.path.dirname(os.path.abspath(facts_path))
    table, targets, links, sources, include_dirs = read_facts(facts_path)
    errors = []
    notes = []

    def rel(path):
        return os.path.relpath(path, root)

    def in_tree(path):
        inside = path == root or path.startswith(root + os.sep)
        in_build = path == build_dir or path.startswith(build_dir + os.sep)
        return inside and not in_build

    # The table: each line names only libraries declared above it and reaches none it forbids.
    declared = {}
    for name, deps, never in table:
        if name in declared:
            errors.append(f"table: {name} is declared twice")
        for dep in deps + never:
            if dep not in declared:
                errors.append(f"table: {name} names {dep}, which is not declared above it")
        declared[name] = deps
        for banned in sorted(set(never) & reachable(name, declared)):
            path = [name]
            while path[-1] != banned:
                step = declared[path[-1]]
                path.append(next(d for d in step if d == banned or banned in reachable(d, declared)))
            route = " -> ".join(path)
            errors.append(f"table: {name} reaches {banned} (through {route}), which its line forbids")
    allowed_libs = {name: reachable(name, declared) | {name} for name in declared}

    # The libraries with files in the tree are the layers; each must have its line.
    owner = {}
    layers = set()
    tests = os.path.join(root, "Tests")
    for name, files in sources.items():
        if in_tree(targets.get(name, "")) and (targets[name] + os.sep).startswith(tests + os.sep):
            continue  # test support and fixtures stand above every layer
        for path in files:
            if not in_tree(path) or not os.path.isfile(path):
                continue  # generated in the build tree
            layers.add(name)
            if path in owner and owner[path] != name:
                errors.append(f"{rel(path)}: listed by both {owner[path]} and {name}")
            owner.setdefault(path, name)
    for name in sorted(layers - declared.keys()):
        errors.append(
            f"library {name} ({rel(targets.get(name, root))}) is not in the layer table: "
            f"add its line to QEL_LAYERS in CMakeLists.txt"
        )

    # Link lines against the table.
    for name in sorted(layers & declared.keys()):
        for linked in links.get(name, []):
            if linked in declared and linked not in allowed_libs[name]:
                errors.append(f"library {name} links {linked}, which its line in the table does not allow")
    link_edges = {name: [l for l in links.get(name, []) if l in targets] for name in targets}
    for name in sorted(layers & declared.keys()):
        reached = reachable(name, link_edges)
        for dep in declared[name]:
            if dep in targets and dep not in reached:
                notes.append(f"note: {name} may use {dep} by the table but does not link it yet")
    planned = sorted(n for n in declared if n not in targets)

    # Every file of the checked folders, and every listed file, gets its library.
    files = set(p for p in owner)
    for folder in CHECKED_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = [d for d in dirnames if in_tree(os.path.join(dirpath, d))]
            files.update(os.path.join(dirpath, f) for f in filenames if f.endswith(SOURCE_SUFFIXES))
    folder_owners = {}
    for path, name in owner.items():
        folder_owners.setdefault(os.path.dirname(path), set()).add(name)

    def library_of(path):
        if path in owner:
            return owner[path]
        if path.endswith(HEADER_SUFFIXES):
            stem = os.path.splitext(os.path.basename(path))[0]
            folder = os.path.dirname(path)
            for where in (folder, os.path.join(folder, "src")):
                for suffix in (".cpp", ".cc", ".c"):
                    twin = os.path.join(where, stem + suffix)
                    if twin in owner:
                        return owner[twin]
            names = folder_owners.get(folder, set()) | folder_owners.get(os.path.join(folder, "src"), set())
            if len(names) == 1:
                return next(iter(names))
        return None

    checked_roots = tuple(os.path.join(root, f) + os.sep for f in CHECKED_FOLDERS)
    library = {}
    for path in sorted(files):
        name = library_of(path)
        if name is None:
            if path.startswith(checked_roots):
                errors.append(
                    f"{rel(path)}: belongs to no library: list it in its library's sources "
                    f"(add_library or target_sources)"
                )
            continue
        library[path] = name

    if show_map:
        wanted = [os.path.normpath(os.path.join(root, p)) for p in args[2:]]

        def shown(path):
            return not wanted or any(path == w or path.startswith(w + os.sep) for w in wanted)

        for path in sorted(files):
            if shown(path):
                print(f"{rel(path)}\t{library.get(path, '-')}")
        return 0

    # Each header of Sources names its library in its opening note.
    noted_root = os.path.join(root, NOTED_FOLDER) + os.sep
    for path in sorted(library):
        if not (path.startswith(noted_root) and path.endswith(HEADER_SUFFIXES)):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError as e:
            errors.append(f"{rel(path)}: cannot read: {e.strerror}")
            continue
        said = []
        for number, line in enumerate(lines, 1):
            if not line.startswith("//"):
                break
            m = LIBRARY_LINE_RE.match(line)
            if m:
                said.append((number, m.group(1)))
        expected = f"// Library: {library[path]}."
        if not said:
            errors.append(f"{rel(path)}: its opening note does not name its library: add the line \"{expected}\"")
        elif len(said) > 1:
            errors.append(f"{rel(path)}:{said[1][0]}: its opening note names its library twice")
        else:
            number, text = said[0]
            form = LIBRARY_LINE_FORM.match(text)
            if not form:
                errors.append(f"{rel(path)}:{number}: the library line is not \"{expected}\"")
            elif form.group(1) != library[path]:
                errors.append(
                    f"{rel(path)}:{number}: its opening note names {form.group(1)}, but it belongs to "
                    f"{library[path]}"
                )

    roots = [d for d in dict.fromkeys(include_dirs) if in_tree(d)]
    used_allowances = set()
    include_count = 0
    for path in sorted(library):
        name = library[path]
        if name not in declared:
            continue  # reported above
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read().splitlines()
        except OSError as e:
            errors.append(f"{rel(path)}: cannot read: {e.strerror}")
            continue
        for number, line in enumerate(text, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            quote, spelled = m.groups()
            candidates = ([os.path.dirname(path)] if quote == '"' else []) + roots
            target = None
            for base in candidates:
                candidate = os.path.normpath(os.path.join(base, spelled))
                if os.path.isfile(candidate) and in_tree(candidate):
                    target = candidate
                    break
            if target is None:
                continue  # a system or third-party header
            include_count += 1
            target_lib = library_of(target)
            if target_lib is not None and target_lib in allowed_libs[name]:
                continue
            key = (rel(path), rel(target))
            if key in ALLOWED:
                used_allowances.add(key)
                continue
            if target_lib is None:
                errors.append(
                    f"{rel(path)}:{number}: {name} includes {spelled}, which belongs to no library "
                    f"(tests and tools stand above every layer)"
                )
            else:
                errors.append(
                    f"{rel(path)}:{number}: {name} includes {spelled} of {target_lib}, a layer "
                    f"its line in the table does not reach"
                )
    for key in sorted(ALLOWED.keys() - used_allowances):
        notes.append(f"note: allowed include {key[0]} -> {key[1]} is no longer made: drop it from ALLOWED")

    for note in notes:
        print(note)
    if errors:
        for error in errors:
            print(f"error: {error}")
        print(f"layers: {len(errors)} problem(s); the table is QEL_LAYERS in CMakeLists.txt")
        return 1
    print(
        f"layers: {len(layers)} libraries ({len(planned)} planned: {' '.join(planned) or 'none'}), "
        f"{len(library)} files, {include_count} project includes: every include goes down the layers"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
