#!/usr/bin/env python3
"""Checks the folder layering of production code (README.md, Layout).

Every `#include "..."` of a production file must name a file of its own
folder or of a folder listed before it in LAYERS; folders in ISOLATED may
include only themselves. Also refuses two production files with one name.
Tests, benchmarks, fuzzers and examples are not production code.
Exits 1 and lists every violation.
"""
import os
import re
import sys

# Lowest first: a folder may use the folders before it.
LAYERS = [
    'include',  # the public header: every layer may see it
    'common',
    'platform/asn1',
    'platform/cryptokit',
    'config',
    'toolkit/objects',
    'toolkit/names',
    'toolkit/algorithms',
    'toolkit/x509',
    'toolkit/extensions',
    'toolkit/store',
    'toolkit/chaintrees',
    'toolkit/chains',
    'toolkit/sets',
    'toolkit/setchains',
    'toolkit/messages',
    'toolkit/requests',
    'toolkit/issuing',
    'toolkit/set',
    'toolkit/include',
    'hsm/bridge',  # the token bridge beneath the HSM rooms
    'hsm',
    'source',
]
# Folders that stand alone: the Base64 filter (C library only) and the
# Windows components.
ISOLATED = ['tools/b64tool', 'windows']
NOT_PRODUCTION = {'tests', 'bench', 'fuzz', 'examples', 'build'}
SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp|inc)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    best = None
    for f in LAYERS + ISOLATED:
        if path == f or path.startswith(f + '/'):
            if best is None or len(f) > len(best):
                best = f
    return best


def production_files(root):
    """Paths (relative to root, in a fixed order) of the production sources."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        top = rel_dir.split(os.sep)[0]
        if rel_dir != '.' and (top in NOT_PRODUCTION or top.startswith('.')):
            dirnames[:] = []
            continue
        dirnames.sort()
        for name in sorted(filenames):
            if SOURCE.search(name):
                yield os.path.normpath(os.path.join(rel_dir, name))


def report(errors):
    """Prints the findings; the exit status of a check."""
    for e in errors:
        print(e)
    return 1 if errors else 0


def check_files(findings, pending=()):
    """Runs findings(path, text) over the production files of the root given
    on the command line (else the tree this script is in), those under the
    folders in pending left out; the exit status of the check."""
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    root = os.path.abspath(root)
    errors = []
    for path in production_files(root):
        if any(path == p or path.startswith(p + '/') for p in pending):
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            errors += findings(path, f.read())
    return report(errors)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    root = os.path.abspath(root)
    errors = []
    names = {}
    for rel in production_files(root):
        rel_dir, name = os.path.split(rel)
        own = folder_of(rel)
        if own is None:
            errors.append(f'{rel}: not in any known folder (add it to scripts/layering.py)')
            continue
        names.setdefault(os.path.splitext(name)[0], set()).add(os.path.join(rel_dir, os.path.splitext(name)[0]))
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            if '/' not in inc:
                continue  # a header beside the file
            target = folder_of(inc)
            if target is None:
                errors.append(f'{rel}: includes "{inc}", which is in no known folder')
            elif target == own:
                continue
            elif own in ISOLATED or target in ISOLATED or own.split('/')[0] == 'windows':
                errors.append(f'{rel}: {own} may not include "{inc}"')
            elif LAYERS.index(target) > LAYERS.index(own):
                errors.append(f'{rel}: {own} may not use {target} ("{inc}"), which lies below it')
    for base, paths in sorted(names.items()):
        if len(paths) > 1:
            errors.append(f'two production files named {base}: {", ".join(sorted(paths))}')
    return report(errors)


if __name__ == '__main__':
    sys.exit(main())
