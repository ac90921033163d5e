#!/usr/bin/python3
"""Every function an installed header declares without defining it is exported by an installed
library: a program calling it links.

Usage: check_header_exports.py PREFIX
Parses the installed C++ headers with clang (-ast-dump=json), collects the mangled names of the
out-of-line functions they declare and compares them with the dynamic symbols the libraries in
PREFIX/lib export. Prints each missing function and exits 1 when one is missing."""

import json
import re
import pathlib
import subprocess
import sys

FUNCTION_KINDS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                  "CXXConversionDecl"}
# Templates are instantiated by their users; their declarations need no export.
SKIPPED_KINDS = {"ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplatePartialSpecializationDecl",
                 "TypeAliasTemplateDecl", "VarTemplateDecl"}


class Walker:
    """Walks the JSON AST in printing order; clang names a location's file only when it changes."""

    def __init__(self, include_dir):
        self.include_dir = include_dir
        self.file = None
        self.declared = {}  # mangled name -> (header, name, names that also satisfy it)

    def see_location(self, loc):
        if not loc:
            return
        if "spellingLoc" in loc:
            self.see_location(loc["spellingLoc"])
            self.see_location(loc["expansionLoc"])
            return
        if "includedFrom" in loc or "file" in loc:
            self.file = loc.get("file", self.file)

    def walk(self, node, abstract_class=False):
        self.see_location(node.get("loc"))
        rng = node.get("range", {})
        self.see_location(rng.get("begin"))
        self.see_location(rng.get("end"))
        kind = node.get("kind")
        header = self.file
        if kind in SKIPPED_KINDS:
            self._skip(node)
            return
        if kind in FUNCTION_KINDS and self._needs_export(node) and header and header.startswith(self.include_dir):
            mangled = node["mangledName"]
            # An abstract class is never a complete object: its constructors are called as base
            # constructors only, which some compilers emit alone.
            also = {mangled.replace("C1E", "C2E", 1)} if kind == "CXXConstructorDecl" and abstract_class else set()
            self.declared.setdefault(mangled, (header[len(self.include_dir):], node.get("name", "?"), also))
        if kind == "CXXRecordDecl":
            abstract_class = node.get("definitionData", {}).get("isAbstract", False)
        for child in node.get("inner", []):
            self.walk(child, abstract_class)

    def _skip(self, node):
        # Still follow the locations so the file tracking stays right.
        for child in node.get("inner", []):
            self.see_location(child.get("loc"))
            rng = child.get("range", {})
            self.see_location(rng.get("begin"))
            self.see_location(rng.get("end"))
            self._skip(child)

    @staticmethod
    def _needs_export(node):
        if node.get("isImplicit") or node.get("inline") or node.get("constexpr") or node.get("pure"):
            return False
        if node.get("explicitlyDeleted") or node.get("explicitlyDefaulted"):
            return False
        if node.get("storageClass") == "static" and node["kind"] == "FunctionDecl":
            return False
        if "mangledName" not in node:
            return False
        # A body in the header: defined where declared.
        return not any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))


FILE_RE = re.compile(r'("includedFrom": \{\s*)?"file": "((?:[^"\\]|\\.)*)"')


def declarations(dump_lines, include_dir):
    """Feeds the translation unit's top-level declarations one at a time (the whole dump is hundreds
    of megabytes); only those in or after an installed header's text are parsed."""
    walker = Walker(include_dir)
    current = None
    chunk = []
    for line in dump_lines:
        if line.startswith("    {"):
            chunk = [line]
        elif chunk:
            chunk.append(line)
            if line.startswith("    }"):
                text = "".join(chunk).rstrip().rstrip(",")
                chunk = []
                if include_dir in text or (current and current.startswith(include_dir)):
                    walker.file = current
                    walker.walk(json.loads(text))
                for match in FILE_RE.finditer(text):
                    if not match.group(1):
                        current = json.loads('"' + match.group(2) + '"')
    return walker.declared


def exported_symbols(lib_dir):
    symbols = set()
    for library in sorted(lib_dir.glob("*.so.*")):
        if library.is_symlink():
            continue
        out = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3:
                symbols.add(parts[2].split("@")[0])
    return symbols


def main():
    prefix = pathlib.Path(sys.argv[1]).resolve()
    include_dir = prefix / "include" / "kelva"
    headers = sorted(p for p in include_dir.rglob("*.h"))
    if not headers:
        print(f"no headers under {include_dir}")
        return 1
    source = "".join(f'#include "{h}"\n' for h in headers)
    clang = subprocess.Popen(["clang++", "-std=c++17", "-fsyntax-only", "-x", "c++", "-I", str(include_dir),
                              "-Xclang", "-ast-dump=json", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    clang.stdin.write(source)
    clang.stdin.close()
    declared = declarations(clang.stdout, str(include_dir) + "/")
    if clang.wait() != 0:
        print("the installed headers do not compile together")
        return 1
    exported = exported_symbols(prefix / "lib")
    missing = sorted((header, name, mangled) for mangled, (header, name, also) in declared.items()
                     if mangled not in exported and not also & exported)
    for header, name, mangled in missing:
        print(f"{header}: {name} ({mangled}) is declared but no installed library exports it")
    print(f"{len(declared)} functions declared by {len(headers)} headers, {len(missing)} not exported")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
