#!/usr/bin/env python3
"""Checks that no function takes more than 8 parameters.

Finds the function declarations and definitions of production code (at
namespace or class scope: calls inside bodies are not looked at) and counts
their parameters. A function with more than MAX takes a record with named
fields instead, or is split. ALLOWED names the positional functions whose
signatures the toolkit's documented interfaces give (callers rely on them;
each is an adapter that fills a record). Exits 1 and lists every finding.
"""
import re
import sys

from layering import check_files

MAX = 8

# The documented interfaces' positional functions, kept as they are given.
ALLOWED = {
    'AddAVAPointerWithPromotion', 'AddCRLEntryByCert', 'AddMeByACIssuerCertObject',
    'AddMeByCertObject', 'AddMeByIssuerSerial', 'AddMeByPublicKey', 'AddNameAVA',
    'AddNameAVAWithPromotion', 'AllocCopyRootEntry', 'ComputeASNSignatureWithRandomObject',
    'ComputeMessageSignature', 'CreateKeyObjectULK', 'DecryptMessageSignature',
    'EncodePKCSRequestAlloc', 'EncodePKCSRequestV3Alloc', 'GenerateCertificateRequest',
    'GenerateEMV_RSARequestAlloc', 'GeneratePKCS_ECRequest', 'GeneratePKCS_RSARequest',
    'GeneratePKCS_RSARequestV3', 'GeneratePKCS_RSARequestWithSKI',
    'GetACCertAndChainStatus', 'GetCRLSignerCertChainStatus', 'GetCertAndChainStatus',
    'GetNameAVA', 'GetNameAVAByType', 'HWComputeMessageSignature', 'LunaImportPrivateKey',
    'PasswordProtect', 'PasswordUnprotect', 'PrepareCRLForAdd', 'PreparePKCSMessage',
    'PreparePKCSMessageAnyInnerContent', 'PreparePKCSMessageHW',
    'PreparePKCSMessageHWAnyInnerContentType', 'PreparePKCSMessageSWOrHW', 'PromoteNameTag',
    'ReadConfigFileNew', 'ReceivePKCSMessage', 'ReceivePKCSMessageHW',
    'ReceivePKCSMessageHWWithInnerType', 'ReceivePKCSMessageSWOrHW',
    'ReceivePKCSMessageWithInnerType', 'ReceiveTrustedPKCSMessage',
    'SETAddMeByIssuerSerial', 'SETGetCertAndChainStatus', 'SETGetRevocationStatusFromCRL',
    'SETNewAddRootCert', 'SETNewSelectCertChainByCerts',
    'SETNewSelectIssuerCertChainByCerts', 'SETSelectCertChainAndKeysBySubjectSerials',
    'SelectACCertChainAndKeyBySubject', 'SelectCRLSigningCert',
    'SelectCertChainAndKeyBySubject', 'SelectCertChainByCert', 'SelectCertChainByCertList',
    'SelectRevocationStatus', 'SoftwareGenerateIARequest', 'T_DecryptData', 'T_EncryptData',
    'T_EncryptUpdateFinal',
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
            return '""'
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
                if short not in NOT_FUNCTIONS and tail and looks_like_parameters(inside):
                    count = count_params(inside)
                    if count > MAX and short not in ALLOWED:
                        line = code.count('\n', 0, i) + 1
                        out.append('%s:%d: %s takes %d parameters (at most %d)'
                                   % (path, line, name, count, MAX))
                i = close + 1
                continue
        i += 1
    return out


if __name__ == '__main__':
    sys.exit(check_files(findings))
