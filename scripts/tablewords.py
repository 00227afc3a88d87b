#!/usr/bin/env python3
"""Checks that ASN.1 template tables name their tag words.

An entry of an `ASN_TEMPLATE` table, or of a macro that expands to template
entries, writes its tag word with the names of platform/asn1/asn1.h
(ASN_TAG_SEQUENCE | ASN_OF, ASN_EXPLICIT(0) | ASN_OPTIONAL, ASN_END ...), so
that it reads like its line of the ASN.1 module; a raw number such as
{0x6A0, ...} is a finding. So is a raw number given to a macro whose first
argument is a tag word. Exits 1 and lists every finding.
"""
import re
import sys

from layering import check_files

TABLE = re.compile(r'\bASN_TEMPLATE\s+\w+\s*\[\s*\w*\s*\]\s*=\s*\{')
DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
# Macros whose first argument is a tag word, and macros that are entries.
TAG_MACROS = re.compile(r'\b(\w+_ENTRIES|EXPLICIT_WHOLE|OPTIONAL_OCTETS|FIXED)\(\s*0x')
ENTRY_MACRO = re.compile(r'_ENTRIES?$|^(OCTETS|OPTIONAL_OCTETS|ENUMERATED|NUMERIC|FIXED|'
                         r'EXPLICIT_WHOLE)$')
RAW_ENTRY = re.compile(r'\{\s*0x[0-9A-Fa-f]+\b')


def findings(path, text):
    out = []
    in_table = in_macro = False
    for no, line in enumerate(text.split('\n'), 1):
        d = DEFINE.match(line)
        if d:
            in_macro = bool(ENTRY_MACRO.search(d.group(1)))
        if TABLE.search(line):
            in_table = True
        if (in_table or in_macro) and RAW_ENTRY.search(line):
            out.append('%s:%d: raw tag word: %s' % (path, no, line.strip()))
        elif TAG_MACROS.search(line):
            out.append('%s:%d: raw tag word: %s' % (path, no, line.strip()))
        if in_table and re.match(r'^\s*\};', line):
            in_table = False
        if in_macro and not line.rstrip().endswith('\\'):
            in_macro = False
    return out


if __name__ == '__main__':
    sys.exit(check_files(findings))
