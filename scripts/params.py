#!/usr/bin/env python3
"""Checks that no function takes more than 8 parameters.

Finds the function declarations and definitions of production code (at
namespace, extern "C" or class scope: calls inside bodies are not looked at;
an override's list is its base's) and counts their parameters. A function
with more than MAX takes a record with named fields instead, or is split. ALLOWED names the positional functions whose
signatures the documented interfaces give (callers rely on them). Each is a
thin adapter: it fills a record and calls the engine that takes it (or hands
its arguments, with fixed choices, to another such adapter); a definition of
one with more than ADAPTER_STATEMENTS statements is a finding too. Exits 1
and lists every finding. With --self-test it runs its own table of cases
instead (SELF_TEST).
"""
import re
import sys

from layering import check_files

MAX = 8
# An allowed function's body: a few checks, the record filled, the engine
# called, its outputs handed out.
ADAPTER_STATEMENTS = 6

# The documented interfaces' positional functions, kept as they are given
# (each a thin adapter).
ALLOWED = {
    'AddAVAPointerWithPromotion', 'AddCRLEntryByCert', 'AddMeByACIssuerCertObject',
    'AddMeByCertObject', 'AddMeByIssuerSerial', 'AddMeByPublicKey', 'AddNameAVA',
    'AddNameAVAWithPromotion', 'AllocCopyRootEntry', 'BuildMessageHeaderAlloc',
    'ComputeASNSignatureWithRandomObject', 'ComputeMessageSignature', 'CreateKeyObjectULK',
    'DecryptMessageSignature', 'EncodePKCSRequestAlloc', 'EncodePKCSRequestV3Alloc',
    'GenerateCertificateRequest', 'GenerateEMV_RSARequestAlloc', 'GeneratePKCS_ECRequest',
    'GeneratePKCS_RSARequest', 'GeneratePKCS_RSARequestV3', 'GeneratePKCS_RSARequestWithSKI',
    'GetACCertAndChainStatus', 'GetCRLSignerCertChainStatus', 'GetCertAndChainStatus',
    'GetNameAVA', 'GetNameAVAByType', 'HWComputeMessageSignature', 'LunaImportPrivateKey',
    'PasswordProtect', 'PasswordUnprotect', 'PrepareCRLForAdd', 'PreparePKCSMessage',
    'PreparePKCSMessageAnyInnerContent', 'PreparePKCSMessageHW',
    'PreparePKCSMessageHWAnyInnerContentType', 'PreparePKCSMessageSWOrHW', 'PromoteNameTag',
    'ReadConfigFileNew', 'ReceivePKCSMessage', 'ReceivePKCSMessageHW',
    'ReceivePKCSMessageHWWithInnerType', 'ReceivePKCSMessageSWOrHW',
    'ReceivePKCSMessageWithInnerType', 'ReceiveTrustedPKCSMessage', 'SETAddMeByIssuerSerial',
    'SETGetCertAndChainStatus', 'SETGetRevocationStatusFromCRL', 'SETNewAddRootCert',
    'SETNewSelectCertChainByCerts', 'SETNewSelectIssuerCertChainByCerts',
    'SETSelectCertChainAndKeysBySubjectSerials', 'SelectACCertChainAndKeyBySubject',
    'SelectCRLSigningCert', 'SelectCertChainAndKeyBySubject', 'SelectCertChainByCert',
    'SelectCertChainByCertList', 'SelectRevocationStatus', 'SendMail', 'SendMailWithOptions',
    'SoftwareGenerateIARequest', 'T_DecryptData', 'T_EncryptData', 'T_EncryptUpdateFinal',
}

TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<directive>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
''', re.S | re.M | re.X)

# What may stand between a parameter list and the body or the end.
TAIL = re.compile(r'\s*(?:const|noexcept|override|final|volatile|&|&&|\s)*'
                  r'(?:->\s*[\w:<>,\s*&]+?)?\s*(\{|;|=\s*(?:0|default|delete)\s*;|:)')
SCOPE_OPENER = re.compile(r'(?:\bnamespace\b[^;{}()]*|\bextern\s+"C"\s*|'
                          r'\b(?:struct|class|union)\b[^;{}()]*)$')
NOT_FUNCTIONS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'decltype', 'alignof',
                 'static_assert', 'catch', 'defined', 'noexcept', 'alignas', 'requires'}


def blank(text):
    """The text with comments, strings and preprocessor lines blanked, lines kept."""
    def keep_lines(m):
        s = m.group(0)
        if m.group('string'):
            # A linkage name is kept: extern "C" opens a scope.
            return s if s in ('"C"', '"C++"') else '""'
        return re.sub(r'[^\n]', ' ', s)
    return TOKEN.sub(keep_lines, text)


def close_of(text, i, open_ch, close_ch):
    depth = 0
    for j in range(i, len(text)):
        c = text[j]
        if c == open_ch:
            depth += 1
        elif c == close_ch:
            depth -= 1
            if depth == 0:
                return j
    return -1


def split_top(inside):
    """The comma-separated parts of a list's text, nested brackets kept whole."""
    depth = 0
    part = ''
    parts = []
    for c in inside:
        if c in '(<[{':
            depth += 1
        elif c in ')>]}':
            depth -= 1
        if c == ',' and depth == 0:
            parts.append(part)
            part = ''
        else:
            part += c
    parts.append(part)
    return parts


def count_params(inside):
    """Top-level parameters of a parameter list's text."""
    s = inside.strip()
    if not s or s == 'void':
        return 0
    return len(split_top(s))


# A function-pointer parameter: a type, then (*name) or (CONVENTION *), then
# the pointee's parameter list.
FUNCTION_POINTER = re.compile(r'[\w>]\s*\(\s*(?:\w+\s+)?\*\s*\w*\s*\)\s*\(.*\)$', re.S)


def looks_like_parameters(inside):
    """A declaration's list: every parameter has a type and maybe a name."""
    s = inside.strip()
    if not s or s == 'void':
        return True
    if s.endswith('...'):
        return True
    parts = split_top(s)
    for p in parts:
        p = p.split('=')[0].strip()
        if FUNCTION_POINTER.search(p):
            continue
        if not re.search(r'[\w>)\]]\s*[\s*&]+\s*\w*\s*(\[[^\]]*\])?$|^\w+$', p):
            return False
        if re.match(r'^-?\d', p):
            return False
    return True


def findings(path, text):
    code = blank(text)
    out = []
    # Braces that are scopes (namespace, extern "C", class) are seen through;
    # any other brace is a body, where nothing is looked at.
    stack = []
    i = 0
    n = len(code)
    ident = re.compile(r'([A-Za-z_~][\w:~]*)\s*\(')
    while i < n:
        c = code[i]
        if c == '{':
            start = max(code.rfind(';', 0, i), code.rfind('}', 0, i), code.rfind('{', 0, i)) + 1
            before = code[start:i].strip()
            stack.append(bool(SCOPE_OPENER.search(before)) and ')' not in before)
            i += 1
            continue
        if c == '}':
            if stack:
                stack.pop()
            i += 1
            continue
        if all(stack):
            m = ident.match(code, i)
            if m and (i == 0 or not (code[i - 1].isalnum() or code[i - 1] in '_:~')):
                name = m.group(1)
                open_at = m.end() - 1
                close = close_of(code, open_at, '(', ')')
                if close < 0:
                    break
                inside = code[open_at + 1:close]
                short = name.split('::')[-1]
                tail = TAIL.match(code, close + 1)
                # An override's list is its base's, checked where the base
                # declares it (or given by a platform interface).
                if tail and re.search(r'\boverride\b', tail.group(0)):
                    tail = None
                if short not in NOT_FUNCTIONS and tail and looks_like_parameters(inside):
                    count = count_params(inside)
                    line = code.count('\n', 0, i) + 1
                    if count > MAX and short not in ALLOWED:
                        out.append('%s:%d: %s takes %d parameters (at most %d)'
                                   % (path, line, name, count, MAX))
                    elif count > MAX and tail.group(1) == '{':
                        body = code[tail.end(1):close_of(code, tail.end(1) - 1, '{', '}')]
                        statements = body.count(';')
                        if statements > ADAPTER_STATEMENTS:
                            out.append('%s:%d: %s, allowed as an adapter, has %d statements '
                                       '(at most %d): its work belongs in an engine that '
                                       'takes a record' % (path, line, name, statements,
                                                           ADAPTER_STATEMENTS))
                i = close + 1
                continue
        i += 1
    return out


NINE = 'int a, int b, int c, int d, int e, int f, int g, int h, int i'
EIGHT = 'int a, int b, int c, int d, int e, int f, int g, int h'

# What the check must see and pass over: (case, source, the names reported).
SELF_TEST = [
    ('nine at namespace scope', 'namespace n {\nint Nine(%s);\n}\n' % NINE, ['Nine']),
    ('nine in a class', 'class C {\n public:\n  int Nine(%s) const;\n};\n' % NINE, ['Nine']),
    ('nine inside an extern "C" block',
     '#ifdef __cplusplus\nextern "C" {\n#endif\nint Nine(%s);\n'
     'int Body(%s) { return 0; }\n#ifdef __cplusplus\n}\n#endif\n' % (NINE, NINE),
     ['Nine', 'Body']),
    ('nine in one extern "C" declaration', 'extern "C" int Nine(%s);\n' % NINE, ['Nine']),
    ('eight pass', 'int Eight(%s);\nextern "C" {\nint Eight2(%s);\n}\n' % (EIGHT, EIGHT), []),
    ('a function-pointer parameter counts once',
     'int Eight(int (*cb)(int, int, int), %s);\n' % EIGHT.split(', ', 1)[1], []),
    ('nine with a function-pointer parameter',
     'extern "C" {\nint Nine(void (*done)(void *, int), %s);\n}\n' % NINE.split(', ', 1)[1],
     ['Nine']),
    ('a call inside a body is no declaration',
     'int F() {\n  return G(1, 2, 3, 4, 5, 6, 7, 8, 9);\n}\n'
     'extern "C" {\nvoid H() { Nine(a, b, c, d, e, f, g, h, i); }\n}\n', []),
    ('comments and strings are not code',
     '// int Nine(%s);\nconst char *k = "int Nine(%s);";\n' % (NINE, NINE), []),
    ('an override takes its base\'s list',
     'struct V : B {\n  long Draw(%s) override { return 0; }\n};\n' % NINE, []),
    ('an allowed positional interface',
     'extern "C" {\nint %s(%s, int j);\n}\n' % (min(ALLOWED), NINE), []),
    ('an allowed adapter filling a record',
     'int %s(%s) {\n  const R r = {a, b, c, d, e, f, g, h};\n  if (!i) return 1;\n'
     '  return Engine(r, i);\n}\n' % (min(ALLOWED), NINE), []),
    ('an allowed name doing the work itself',
     'int %s(%s) {\n%s  return 0;\n}\n'
     % (min(ALLOWED), NINE, ''.join('  Step%d(a, b);\n' % n for n in range(6))),
     [min(ALLOWED)]),
]


def self_test():
    """Runs findings over SELF_TEST; the exit status."""
    failed = 0
    for case, source, want in SELF_TEST:
        got = [re.split(r' takes|, allowed', f.split(': ')[1])[0]
               for f in findings('case', source)]
        ok = got == want
        failed += not ok
        print('%s: %s%s' % ('ok' if ok else 'FAILED', case,
                            '' if ok else ' (reported %s, expected %s)' % (got, want)))
    return 1 if failed else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    sys.exit(check_files(findings))
