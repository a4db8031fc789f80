#!/usr/bin/env python3
"""Every target under src/ links exactly the project libraries it includes.

A folder with a CMakeLists.txt is one library; an include names the library
by its path ("desktop/meetings/capture/manifest.h" is the library defined in
src/desktop/meetings/capture). A target must link every library its sources
and headers include, itself, even when the library also comes through
another one's PUBLIC link; a link nothing includes is an extra. The layers
are the order of the table in docs/architecture.md: every library folder has
a row there, and a library includes only libraries listed above it.

Usage: check_links.py [SOURCE_ROOT]   (default: the repository of this script)
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".cpp", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
COMMENT = re.compile(r"#[^\n]*")
TARGET_DEFINITION = re.compile(r"\badd_(library|executable)\s*\(([^)]*)\)", re.IGNORECASE)
TARGET_SOURCES = re.compile(r"\btarget_sources\s*\(([^)]*)\)", re.IGNORECASE)
TARGET_LINKS = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.IGNORECASE)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
LIBRARY_KINDS = {"STATIC", "SHARED", "OBJECT", "MODULE", "INTERFACE"}
LAYER_ROW = re.compile(r"^\|\s*`src/([^`]*?)/?`\s*\|")


class Target:
    def __init__(self, name, folder, is_library):
        self.name = name
        self.folder = folder
        self.is_library = is_library
        self.sources = set()
        self.links = set()
        self.includes = {}  # library name -> a file that includes it


def cmake_text(folder):
    """The folder's CMakeLists.txt and the list files beside it, comments removed."""
    files = [folder / "CMakeLists.txt"] + sorted(folder.glob("*.cmake"))
    return "\n".join(COMMENT.sub("", path.read_text()) for path in files)


def source_path(folder, word):
    for prefix in ("${CMAKE_CURRENT_LIST_DIR}/", "${CMAKE_CURRENT_SOURCE_DIR}/"):
        if word.startswith(prefix):
            word = word[len(prefix):]
    if "$" in word:
        return None  # generated in the build tree
    return (folder / word).resolve()


def read_targets(folder):
    text = cmake_text(folder)
    targets = {}
    for kind, body in TARGET_DEFINITION.findall(text):
        name, *rest = body.split()
        if kind.lower() == "library" and rest and rest[0] == "INTERFACE":
            continue  # compile settings only: no sources, nothing to include
        target = Target(name, folder, kind.lower() == "library")
        target.sources = {source_path(folder, w) for w in rest if w not in LIBRARY_KINDS}
        targets[name] = target
    for body in TARGET_SOURCES.findall(text):
        name, *rest = body.split()
        if name in targets:
            targets[name].sources |= {source_path(folder, w) for w in rest if w not in LINK_KEYWORDS}
    for body in TARGET_LINKS.findall(text):
        name, *rest = body.split()
        if name in targets:
            targets[name].links |= {w for w in rest if w not in LINK_KEYWORDS}
    return targets


def owning_target(targets, path):
    """The target naming the file, else the folder's one library, else its one program."""
    for target in targets:
        if path in target.sources:
            return target
    for wanted in (True, False):
        matching = [t for t in targets if t.is_library == wanted]
        if len(matching) == 1:
            return matching[0]
    return None


def library_of(include, library_folders):
    """The library whose folder is the longest prefix of an include path."""
    parts = Path(include).parts[:-1]
    for length in range(len(parts), 0, -1):
        found = library_folders.get(Path(*parts[:length]))
        if found:
            return found
    return None


def layer_order(root):
    """Folder (relative to src) -> position in the architecture's layer table."""
    document = root / "docs" / "architecture.md"
    if not document.exists():
        return {}
    order = {}
    for line in document.read_text().splitlines():
        match = LAYER_ROW.match(line)
        if match:
            order[Path(match.group(1))] = len(order)
    return order


def collect_includes(root, src, targets_by_folder, library_folders):
    """Fills each target's includes from the files it owns; the problems met."""
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        folder = next(p for p in path.parents if p in targets_by_folder)
        target = owning_target(targets_by_folder[folder], path.resolve())
        if target is None:
            problems.append(f"{path.relative_to(root)}: no target of {folder.relative_to(root)} owns it")
            continue
        for include in INCLUDE.findall(path.read_text(errors="replace")):
            library = library_of(include, library_folders)
            if library and library != target.name:
                target.includes.setdefault(library, path.relative_to(root))
    return problems


def differences(target, targets, project_libraries, position_of):
    links = target.links & project_libraries
    found = [f"includes {lib} ({target.includes[lib]}) but does not link it"
             for lib in sorted(target.includes.keys() - links)]
    found += [f"links {lib} but includes nothing of it" for lib in sorted(links - target.includes.keys())]
    position = position_of(target)
    for lib in sorted(target.includes):
        theirs = position_of(targets[lib])
        if position is not None and theirs is not None and theirs > position:
            found.append(f"includes {lib} ({target.includes[lib]}), a library below it in the layers")
    return found


def check(root):
    src = root / "src"
    folders = sorted(p.parent for p in src.rglob("CMakeLists.txt"))
    targets_by_folder = {folder: list(read_targets(folder).values()) for folder in folders}
    targets = {t.name: t for ts in targets_by_folder.values() for t in ts}
    problems = []
    library_folders = {}
    for folder, folder_targets in targets_by_folder.items():
        libraries = [t.name for t in folder_targets if t.is_library]
        if len(libraries) > 1:
            problems.append(f"src/{folder.relative_to(src)}: one folder, several libraries ({', '.join(libraries)})")
        elif libraries:
            library_folders[folder.relative_to(src)] = libraries[0]
    project_libraries = set(library_folders.values())
    problems += collect_includes(root, src, targets_by_folder, library_folders)

    order = layer_order(root)
    if order:
        problems += [f"src/{folder.relative_to(src)}: not in the layer table of docs/architecture.md"
                     for folder in folders if folder.relative_to(src) not in order]

    def position_of(target):
        return order.get(target.folder.relative_to(src))

    for name, target in sorted(targets.items()):
        problems += [f"{name}: {difference}" for difference in differences(target, targets, project_libraries, position_of)]
    return problems


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root.resolve())
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} link difference(s): a library links exactly the project libraries it includes")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
