#!/usr/bin/env python3
"""Checks that no production code outside platform/asn1 parses BER headers.

Identifier and length octets are read only by the ASN.1 engine's reader
(platform/asn1); everything else asks it (asn1::Reader, cryptoC_ASN_ReadHeader,
the template decoder, T_BERDecodeAny, T_BERIdentifier). This check looks for
the forms hand-written header reading takes:
  - identifier octets: the class, constructed or tag-number bits of a byte
    taken from a buffer (x[i] & 0xC0, & 0x20, & 0x1F), a comparison of such a
    byte with a tag value (x[0] == 0x30 ...), the high-tag-number test
    ((t & 0x1F) == 0x1F) on any value;
  - length octets: the long-form bits of the octet after a one-octet
    identifier (x[1] & 0x80, x[1] < 0x80 ...), a length-octet count (& 0x7F,
    l - 0x80; base-128 OID arcs aside), a variable named for a header octet
    tested against 0x80 or 0x7F, the end-of-contents pair (x[0] == 0 &&
    x[1] == 0);
  - a first octet copied into a variable named for a tag (tag = *p);
  - any octet of an item named for a whole encoding (der.data[i],
    element->data[i], member.data[i]): its first octets are a header.
Values the engine already parsed (a decode record's identifier bits, a
header's fields) may be interpreted freely. Header writers are not parsers.

SAMPLES are the parsers this tree once had, which must be found, and
contents reads, which must not: the patterns are checked on them first.
A tree line that matches but is no header read is listed in REVIEWED with the
reason; an entry that no longer matches anything is an error too, so the
list stays true. Exits 1 and lists every finding.
"""
import os
import re
import sys

from layering import production_files, report

ENGINE = 'platform/asn1'

# A byte read from a buffer: a subscript or a dereference.
BYTE = r'(?:\b\w+(?:(?:\.|->)\w+)*(?:\([^()]*\))?\s*\[[^\]]+\]|\*\s*\w+(?:\+\+)?)'
# A variable named for a header octet (the copy of a byte just read).
NAMED = (r'\b(?:\w+(?:\.|->))?\w*(?:[Ll]ength[Oo]ctet|[Ll]en[Oo]ctet|[Ll]en[Bb]yte|[Ll]ength[Bb]yte|'
         r'[Ii]d[Oo]ctet|[Tt]ag[Oo]ctet|[Ii]dentifier[Oo]ctet|[Oo]ctet|[Ff]irst)\w*')
TAGS = r'0x(?:0[1-9A-Fa-f]|1[0-9A-Ea-e]|3[01]|[Aa][0-9A-Fa-f]|8[0-9A-Fa-f])'
PATTERNS = [
    ('identifier bits', re.compile(BYTE + r'\s*&\s*0x(?:[Cc]0|20|1[Ff])\b')),
    ('tag comparison', re.compile(BYTE + r'\s*[!=]=\s*' + TAGS + r'\b')),
    ('tag comparison', re.compile(TAGS + r'\s*[!=]=\s*' + BYTE)),
    ('long-form length', re.compile(r'\b\w+(?:(?:\.|->)\w+)*\s*\[\s*1\s*\]\s*(?:&|<|<=|>|>=|-)\s*0x(?:80|7[Ff])\b')),
    ('length-octet count', re.compile(r'&\s*0x7[Ff]\b(?!\w)|(?:\w|\+\+|\))\s*-\s*0x80\b')),
    ('high tag number', re.compile(r'&\s*0x1[Ff]\s*\)\s*[!=]=\s*0x1[Ff]\b')),
    ('header octet', re.compile(NAMED + r'\s*(?:&|==|!=|<|<=|>|>=)\s*0x(?:80|7[Ff])\b')),
    ('identifier copy', re.compile(
        r'(?<![\w.>])\*?\s*(?:tag|id|ident|identifier|first|\w*(?:Tag|Id|Identifier)(?:Octet)?)\s*=\s*'
        r'(?:static_cast<[^>]+>\()?(?:\*\s*(?!\w+_cast\b)\w+(?:(?:\.|->)\w+)*(?:\(\))?|\b\w+(?:(?:\.|->)\w+)*\s*\[\s*0\s*\])')),
    ('octet of a whole element', re.compile(
        r'\b\w*(?:[Dd]er|[Bb]er|[Ee]lement|[Ee]ncoding)(?:\.|->)data(?:\(\))?\s*\[')),
    ('end of contents', re.compile(BYTE + r'\s*==\s*0(?:x00)?\s*&&\s*' + BYTE + r'\s*==\s*0(?:x00)?\b')),
]
# Base-128 arcs of OBJECT IDENTIFIERs share the 0x7F mask.
OID_ARC = re.compile(r'<<\s*7\b|>>=?\s*7\b')

# (line, whether it must be found): the toolkit's former byte readers
# (the kit's DerReader and its tag peek, CDER's header parser, the stream decoder's
# end-of-contents test, tag peeks) and contents reads that are no headers.
SAMPLES = [
    ('if ((t & 0x1F) == 0x1F) return false;', True),
    ('std::size_t octets = l & 0x7F;', True),
    ('for (unsigned int i = 0; i < (lengthOctet & 0x7F); ++i) {', True),
    ('} else if (lengthOctet == 0x80) {', True),
    ('} while (octet & 0x80);', True),
    ('if (left >= 2 && data[pos] == 0 && data[pos + 1] == 0) {', True),
    ('*atEnd = n >= 2 && At(pos_)[0] == 0 && At(pos_)[1] == 0;', True),
    ('if (!rc && currency.data[0] == 0x02) {', True),
    ('return item->len && (item->data[0] & 0x20) ? 1 : 0;', True),
    ('if (p[1] & 0x80) {', True),
    ('unsigned int n = *p++ - 0x80;', True),
    ('*tag = *r_.data();', True),
    ('unsigned int first = data[0];', True),
    ('const char *token = *p;', False),
    ('ITEM algorithmId = *reinterpret_cast<const ITEM *>(ber);', False),
    ('if (der->len == 2 && der->data[1] == 0) return TK_BAD_ENCODING;', True),
    ('int rc = T_BERDecodeAny(&contents, der.data[0], &der);', True),
    ('if (!contents.len || contents.data[0] > 7) return TK_BAD_ENCODING;', False),
    ('v = v << 7 | (b & 0x7F);', False),
    ('if (d[0] & 0x80) return false;  // negative', False),
    ('if (cp < 0x80) {', False),
    ('if ((record->identifier & 0x20) == 0) return 0;', False),
    ('out[0] = static_cast<unsigned char>(0x80 | (n - 1));', False),
]

# (file, text of the line stripped, reason): matches that read no header.
REVIEWED = [
    ('common/wfoid.cpp',
     'groups[n++] = static_cast<unsigned char>(value & 0x7F);',
     'writes a base-128 OBJECT IDENTIFIER arc'),
    ('toolkit/names/prtparse.cpp',
     'groups[n++] = static_cast<unsigned char>(v & 0x7F);',
     'writes a base-128 OBJECT IDENTIFIER arc'),
    ('windows/sigattrctl/asnelem.cpp',
     'content.push_back(static_cast<std::uint8_t>(value & 0x7F));',
     'writes a base-128 OBJECT IDENTIFIER arc'),
    ('toolkit/extensions/policies.cpp',
     'if ((record->identifier & 0x1F) == 0x1F) return TK_BAD_ENCODING;',
     'the identifier octet the engine read, kept in one octet: no high tag numbers'),
    ('toolkit/names/name.cpp',
     'if ((tag & 0x1F) == 0x1F || (tag & 0x20)) {',
     "the caller's string tag argument: one primitive identifier octet"),
    ('toolkit/names/name.cpp',
     'if (!postal && ((tag & 0x1F) == 0x1F || (tag & 0x20))) return TK_NO_STRING_TYPE;',
     "the caller's string tag argument: one primitive identifier octet"),
    ('toolkit/objects/cder.cpp',
     'if (tagNumberOctets != 0 || (tagOctet & 0x1F) == 0x1F) return CDER_E_LENGTH_FORM;',
     "a header writer refusing the caller's multi-octet tag"),
    ('platform/cryptokit/derutil.cpp',
     'if (n > 1 && d[0] == 0 && !(d[1] & 0x80)) return false;  // not minimal',
     'INTEGER contents: a leading zero octet only before a set top bit'),
    ('platform/cryptokit/sign.cpp',
     'if (c.size() > 1 && d[0] == 0 && !(d[1] & 0x80)) return false;',
     'INTEGER contents: a leading zero octet only before a set top bit'),
    ('toolkit/objects/serial.cpp',
     'while (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80)))) {',
     'INTEGER contents: redundant sign octets dropped to the shortest form'),
    ('toolkit/set/dercodec.cpp',
     'if (!(implicitTag & 0x20) || !out->len || !(out->data[0] & 0x20) ||',
     'retags the element it has just encoded: a header writer'),
    ('toolkit/set/dercodec.cpp',
     '(out->data[0] & 0x1F) == 0x1F) {',
     'retags the element it has just encoded: a header writer'),
    ('toolkit/extensions/stdext.cpp',
     'if (n == 2) flags->decipherOnly = (bytes[1] & 0x80) ? 1 : 0;',
     'KeyUsage BIT STRING contents: decipherOnly is the top bit of the second octet'),
    ('toolkit/names/prtname.cpp',
     'if (oid[i] == 0x80) return TK_BAD_NAME_SYNTAX;',
     'OBJECT IDENTIFIER contents: an arc may not start with 0x80'),
    ('toolkit/names/strtype.cpp',
     'if ((p[i] & 0xC0) != 0x80) return 0;',
     'UTF-8 code units: a continuation byte is 10xxxxxx'),
    ('toolkit/names/ucs4.cpp',
     'if ((utf8[i + k] & 0xC0) != 0x80) {',
     'UTF-8 code units: a continuation byte is 10xxxxxx'),
]


# Header reads landed by other branches and not yet routed through the
# engine: (file, text of the line stripped). Listed on every run, not yet
# failing it; an entry that no longer matches is an error.
PENDING = [
]


def code_of(line):
    # Comments and string literals say nothing about parsing.
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    return re.sub(r'//.*', '', line)


def findings(code):
    found = []
    for what, pattern in PATTERNS:
        if not pattern.search(code):
            continue
        if what == 'length-octet count' and OID_ARC.search(code):
            continue
        found.append(what)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    root = os.path.abspath(root)
    reviewed = {(f, t): r for f, t, r in REVIEWED}
    pending = set(PENDING)
    used = set()
    errors = []
    for line, wanted in SAMPLES:
        if bool(findings(code_of(line))) != wanted:
            errors.append(f'pattern check: {"missed" if wanted else "wrongly found"}: {line}')
    for rel in production_files(root):
        if rel.startswith(ENGINE + '/'):
            continue
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as fh:
            lines = fh.read().split('\n')
        for number, line in enumerate(lines, 1):
            for what in findings(code_of(line)):
                key = (rel, line.strip())
                if key in reviewed:
                    used.add(key)
                    continue
                if key in pending:
                    if key not in used:
                        print(f'pending: {rel}:{number}: {what} read by hand: {line.strip()}')
                    used.add(key)
                    continue
                errors.append(f'{rel}:{number}: {what} read by hand: {line.strip()}')
    for key in sorted((set(reviewed) | pending) - used):
        errors.append(f'{key[0]}: reviewed line no longer found: {key[1]}')
    return report(errors)


if __name__ == '__main__':
    sys.exit(main())
