#!/usr/bin/env python3
"""Checks that no external name is defined twice across the given static
libraries and object files (a one-definition-rule clash breaks any program
that links both definitions). Weak definitions (inline functions, template
instances) may repeat; strong ones (functions, data) may not.
Usage: onedefinition.py [--nm NM] library-or-object ...
Exits 1 and lists every name defined twice with where.
"""
import subprocess
import sys
from collections import defaultdict

# nm's letters of strong external definitions: text, data, read-only data,
# BSS, small data, indirect functions.
STRONG = set('TDRBGSi')


def definitions(nm, path):
    out = subprocess.run([nm, '-A', '-g', '--defined-only', path], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        # "lib.a:obj.o: address letter name" or "obj.o: address letter name"
        where, _, rest = line.rpartition(': ')
        fields = rest.split()
        if len(fields) == 3 and fields[1] in STRONG:
            yield fields[2], where


def main(argv):
    nm = 'nm'
    if len(argv) > 2 and argv[1] == '--nm':
        nm, argv = argv[2], argv[2:]
    seen = defaultdict(list)
    for path in argv[1:]:
        for name, where in definitions(nm, path):
            seen[name].append(where)
    twice = {name: where for name, where in seen.items() if len(where) > 1}
    for name in sorted(twice):
        print(f'{name} defined in {", ".join(twice[name])}')
    print(f'{len(seen)} external names, {len(twice)} defined more than once')
    return 1 if twice else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
