# Sourced by mintchains.sh (its helpers, folder and dates): the hierarchy
# of the revocation-scope and critical-extension tests, every name sc-*.
# Root sc-root, CA sc-ca, its sub-CA and leaves; CAs under the root that carry a
# private critical extension, policy constraints, inhibitAnyPolicy or name
# constraints, each with leaves; CRLs of sc-ca with private critical CRL
# and entry extensions, issuing distribution point scopes (names,
# certificate kinds, reasons, indirect), deltas with a cRLNumber base.
# CRLs that `openssl ca` cannot write (critical private entry extensions,
# certificateIssuer entries) are encoded with `openssl asn1parse -genconf`
# and signed with `openssl dgst`.

cat >> ca.cnf <<'CNF'
[ ext_sc_ee ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
authorityKeyIdentifier = keyid:always
[ ext_sc_ee_cdp_a ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = URI:http://crl.scope.test/a.crl
[ ext_sc_ee_cdp_b ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = URI:http://crl.scope.test/b.crl
[ ext_sc_ee_cdp_rel ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = sc_dp_rel
[ sc_dp_rel ]
relativename = sc_rel_rdn
[ sc_rel_rdn ]
CN = Part One
[ ext_sc_ee_cdp_ind ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = URI:http://crl.scope.test/ind.crl
[ ext_sc_ee_cdp_reasons ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = sc_dp_r1, sc_dp_r2
[ sc_dp_r1 ]
fullname = URI:http://crl.scope.test/r1.crl
reasons = keyCompromise, CACompromise
[ sc_dp_r2 ]
fullname = URI:http://crl.scope.test/r2.crl
reasons = affiliationChanged, superseded, cessationOfOperation, certificateHold, privilegeWithdrawn, AACompromise
[ ext_sc_ee_cdp_other ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
crlDistributionPoints = sc_dp_other
[ sc_dp_other ]
fullname = URI:http://crl.scope.test/other.crl
CRLissuer = dirName:sc_other_dn
[ sc_other_dn ]
O = Scope Tests
CN = Other CA
[ ext_sc_ee_crit ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
1.2.3.4 = critical, DER:05:00
[ ext_sc_ee_noncrit ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
1.2.3.4 = DER:05:00
[ ext_sc_ee_known_crit ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, clientAuth
subjectAltName = critical, email:known@scope.test
certificatePolicies = critical, 1.2.3.5
authorityInfoAccess = critical, caIssuers;URI:http://ca.scope.test/ca.crt
[ ext_sc_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_sc_sub ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
crlDistributionPoints = URI:http://crl.scope.test/sub.crl
[ ext_sc_ca_crit ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
1.2.3.4 = critical, DER:05:00
[ ext_sc_ca_pc_require ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
policyConstraints = critical, requireExplicitPolicy:0
[ ext_sc_ca_pc_inhibit ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
policyConstraints = critical, inhibitPolicyMapping:0
[ ext_sc_ca_inhibit_any ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
inhibitAnyPolicy = critical, 0
[ ext_sc_ca_nc ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;dirName:sc_nc_dir, permitted;DNS:scope.test, permitted;email:scope.test, permitted;URI:.scope.test, permitted;IP:10.0.0.0/255.0.0.0, excluded;DNS:bad.scope.test, excluded;dirName:sc_nc_bad
[ sc_nc_dir ]
O = Scope Tests
[ sc_nc_bad ]
O = Scope Tests
OU = Bad
[ ext_sc_ca_nc_rid ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;RID:1.2.3.4
[ ext_sc_nc_in ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:host.scope.test, email:a@scope.test, URI:http://www.scope.test/x, IP:10.1.2.3
[ ext_sc_nc_dns_out ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:host.other.test
[ ext_sc_nc_dns_label ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:badscope.test
[ ext_sc_nc_dns_excluded ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:x.bad.scope.test
[ ext_sc_nc_email_out ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = email:a@other.test
[ ext_sc_nc_uri_out ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = URI:http://www.other.test/x
[ ext_sc_nc_ip_out ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = IP:192.168.1.1
# CRL extension sections.
[ sc_crl_plain ]
[ sc_crl_crit ]
1.2.3.4 = critical, DER:05:00
[ sc_crl_noncrit ]
1.2.3.4 = DER:05:00
[ sc_crl_base ]
freshestCRL = URI:http://crl.scope.test/delta.crl
[ sc_crl_delta ]
2.5.29.27 = critical, DER:02:01:0A
[ sc_crl_delta_hold ]
2.5.29.27 = critical, DER:02:01:14
[ sc_crl_idp_a ]
issuingDistributionPoint = critical, @sc_idp_a
[ sc_idp_a ]
fullname = URI:http://crl.scope.test/a.crl
[ sc_crl_idp_b ]
issuingDistributionPoint = critical, @sc_idp_b
[ sc_idp_b ]
fullname = URI:http://crl.scope.test/b.crl
[ sc_crl_idp_a_user ]
issuingDistributionPoint = critical, @sc_idp_a_user
[ sc_idp_a_user ]
fullname = URI:http://crl.scope.test/a.crl
onlyuser = TRUE
[ sc_crl_idp_a_ca ]
issuingDistributionPoint = critical, @sc_idp_a_ca
[ sc_idp_a_ca ]
fullname = URI:http://crl.scope.test/a.crl
onlyCA = TRUE
[ sc_crl_idp_a_attr ]
issuingDistributionPoint = critical, @sc_idp_a_attr
[ sc_idp_a_attr ]
fullname = URI:http://crl.scope.test/a.crl
onlyAA = TRUE
[ sc_crl_idp_rel ]
issuingDistributionPoint = critical, @sc_idp_rel
[ sc_idp_rel ]
relativename = sc_rel_rdn
[ sc_crl_idp_r1 ]
issuingDistributionPoint = critical, @sc_idp_r1
[ sc_idp_r1 ]
fullname = URI:http://crl.scope.test/r1.crl
onlysomereasons = keyCompromise, CACompromise
[ sc_crl_idp_r2 ]
issuingDistributionPoint = critical, @sc_idp_r2
[ sc_idp_r2 ]
fullname = URI:http://crl.scope.test/r2.crl
onlysomereasons = affiliationChanged, superseded, cessationOfOperation, certificateHold, privilegeWithdrawn, AACompromise
[ sc_crl_sub_user ]
issuingDistributionPoint = critical, @sc_idp_sub_user
[ sc_idp_sub_user ]
fullname = URI:http://crl.scope.test/sub.crl
onlyuser = TRUE
[ sc_crl_sub_ca ]
issuingDistributionPoint = critical, @sc_idp_sub_ca
[ sc_idp_sub_ca ]
fullname = URI:http://crl.scope.test/sub.crl
onlyCA = TRUE
CNF

# scrl <name> <issuer> <key> <this> <next> <crl number> <section or ""> [<serial>[/<reason>] ...]
# A CRL by `openssl ca`; a reason is the index file's (keyCompromise,
# certificateHold, removeFromCRL, keyTime,<when> ...).
scrl() {
  local name=$1 issuer=$2 signkey=$3 this=$4 next=$5 number=$6 section=$7
  shift 7
  : > db/index.txt
  local entry reason
  for entry in "$@"; do
    reason=
    [[ $entry == */* ]] && reason=,${entry#*/}
    printf 'R\t491231235959Z\t%s%s\t%s\tunknown\t/CN=Gone %s\n' "$REVOKED_AT" "$reason" \
      "${entry%%/*}" "${entry%%/*}" >> db/index.txt
  done
  echo "$number" > db/crlnumber
  local exts=()
  [ -n "$section" ] && exts=(-crlexts "$section")
  ossl ca -config ca.cnf -batch -gencrl "${exts[@]}" -cert "$issuer.pem" -keyfile "$signkey.key" \
    -crl_lastupdate "$this" -crl_nextupdate "$next" -out "$name.crl.pem" >db/log 2>&1 ||
    { cat db/log >&2; return 1; }
}

# gencrl <name> <issuer> <key> <genconf body>: a CRL whose TBSCertList is the
# genconf section "tbs" of the body, signed ECDSA-SHA256 with the key and
# checked against the issuer with `openssl crl -CAfile`.
gencrl() {
  local name=$1 issuer=$2 signkey=$3 body=$4
  printf 'asn1 = SEQUENCE:tbs\n%s\n' "$body" > db/tbs.cnf
  ossl asn1parse -genconf db/tbs.cnf -out db/tbs.der -noout
  ossl dgst -sha256 -sign "$signkey.key" -out db/sig.bin db/tbs.der
  local sig
  sig=$(od -An -tx1 -v db/sig.bin | tr -d ' \n')
  printf 'asn1 = SEQUENCE:crl\n[crl]\ntbs = SEQUENCE:tbs\nalg = SEQUENCE:ecdsa_sha256\nsig = FORMAT:HEX,BITSTRING:%s\n%s\n' \
    "$sig" "$body" > db/crl.cnf
  ossl asn1parse -genconf db/crl.cnf -out db/crl.der -noout
  ossl crl -inform DER -in db/crl.der -out "$name.crl.pem"
  ossl crl -in "$name.crl.pem" -CAfile "$issuer.pem" -noout >db/log 2>&1 ||
    { cat db/log >&2; return 1; }
}

# indirect_idp <URI>: genconf section "idp", a critical issuingDistributionPoint
# of the full name URI with indirectCRL asserted.
indirect_idp() {
  printf '%s\n' '[idp]' 'id = OID:issuingDistributionPoint' 'critical = BOOLEAN:TRUE' \
    'value = OCTWRAP,SEQUENCE:idp_value' '[idp_value]' 'dp = IMPLICIT:0,SEQUENCE:idp_point' \
    'indirect = IMPLICIT:4,BOOLEAN:TRUE' '[idp_point]' 'full = IMPLICIT:0,SEQUENCE:idp_names' \
    '[idp_names]' "uri = IMPLICIT:6,IA5STRING:$1"
}

# The parts every genconf CRL shares: version 2, the signature algorithm,
# the issuer O=Scope Tests, CN=Scope CA (UTF8String, as `openssl req`
# writes it; Other CA's CRL swaps the name), the fresh dates, a cRLNumber,
# and the entry extensions the CRLs pick from.
SC_TBS_HEAD='[tbs]
version = INTEGER:1
alg = SEQUENCE:ecdsa_sha256
issuer = SEQUENCE:sc_ca_name
this = UTCTIME:300101000000Z
next = UTCTIME:310101000000Z
revoked = SEQUENCE:revoked
exts = EXPLICIT:0,SEQUENCE:crl_exts
[ecdsa_sha256]
oid = OID:ecdsa-with-SHA256
[sc_ca_name]
o = SET:o_rdn
cn = SET:cn_rdn
[o_rdn]
ava = SEQUENCE:o_ava
[o_ava]
type = OID:organizationName
value = UTF8:Scope Tests
[cn_rdn]
ava = SEQUENCE:cn_ava
[cn_ava]
type = OID:commonName
value = UTF8:Scope CA
[number]
id = OID:crlNumber
value = OCTWRAP,INTEGER:0x30
[private_critical]
id = OID:1.2.3.4
critical = BOOLEAN:TRUE
value = FORMAT:HEX,OCTETSTRING:0500
[other_name]
o = SET:o_rdn
cn = SET:other_cn_rdn
[other_cn_rdn]
ava = SEQUENCE:other_cn_ava
[other_cn_ava]
type = OID:commonName
value = UTF8:Other CA
[issuer_ours_exts]
e = SEQUENCE:issuer_ours
[issuer_ours]
id = OID:certificateIssuer
critical = BOOLEAN:TRUE
value = OCTWRAP,SEQUENCE:ours_names
[ours_names]
dn = EXPLICIT:4,SEQUENCE:sc_ca_name'

P=/O=Scope\ Tests
issue sc-root sc-root self 01 root "${LONG[@]}" "$P/CN=Scope Root"
issue sc-ca sc-root sc-root 02 sc_ca "${LONG[@]}" "$P/CN=Scope CA"
issue sc-ca-crit sc-root sc-root 04 sc_ca_crit "${LONG[@]}" "$P/CN=Scope CA Critical"
issue sc-ca-pc-require sc-root sc-root 05 sc_ca_pc_require "${LONG[@]}" "$P/CN=Scope CA Explicit Policy"
issue sc-ca-pc-inhibit sc-root sc-root 06 sc_ca_pc_inhibit "${LONG[@]}" "$P/CN=Scope CA Inhibit Mapping"
issue sc-ca-inhibit-any sc-root sc-root 07 sc_ca_inhibit_any "${LONG[@]}" "$P/CN=Scope CA Inhibit Any"
issue sc-ca-nc sc-root sc-root 08 sc_ca_nc "${LONG[@]}" "$P/CN=Scope CA Names"
issue sc-ca-nc-rid sc-root sc-root 09 sc_ca_nc_rid "${LONG[@]}" "$P/CN=Scope CA Registered IDs"
issue sc-other sc-root sc-root 0A sc_ca "${LONG[@]}" "$P/CN=Other CA"

issue sc-leaf sc-ca sc-ca 1001 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf"
issue sc-leaf-revoked sc-ca sc-ca 1002 sc_ee "${LONG[@]}" "$P/CN=Scope Revoked Leaf"
issue sc-leaf-cdp-a sc-ca sc-ca 1003 sc_ee_cdp_a "${LONG[@]}" "$P/CN=Scope Leaf A"
issue sc-leaf-cdp-a-revoked sc-ca sc-ca 1004 sc_ee_cdp_a "${LONG[@]}" "$P/CN=Scope Revoked Leaf A"
issue sc-leaf-cdp-b sc-ca sc-ca 1005 sc_ee_cdp_b "${LONG[@]}" "$P/CN=Scope Leaf B"
issue sc-leaf-cdp-rel sc-ca sc-ca 1006 sc_ee_cdp_rel "${LONG[@]}" "$P/CN=Scope Leaf Relative"
issue sc-leaf-ind-plain sc-ca sc-ca 1007 sc_ee_cdp_ind "${LONG[@]}" "$P/CN=Scope Indirect Plain"
issue sc-leaf-ind-other sc-ca sc-ca 1008 sc_ee_cdp_ind "${LONG[@]}" "$P/CN=Scope Indirect Other"
issue sc-leaf-ind-after sc-ca sc-ca 1009 sc_ee_cdp_ind "${LONG[@]}" "$P/CN=Scope Indirect After"
issue sc-leaf-ind-ours sc-ca sc-ca 100A sc_ee_cdp_ind "${LONG[@]}" "$P/CN=Scope Indirect Ours"
issue sc-leaf-reasons sc-ca sc-ca 100B sc_ee_cdp_reasons "${LONG[@]}" "$P/CN=Scope Leaf Reasons"
issue sc-leaf-cdp-other sc-ca sc-ca 100F sc_ee_cdp_other "${LONG[@]}" "$P/CN=Scope Leaf Other Issuer"
issue sc-leaf-crit sc-ca sc-ca 100C sc_ee_crit "${LONG[@]}" "$P/CN=Scope Leaf Critical"
issue sc-leaf-noncrit sc-ca sc-ca 100D sc_ee_noncrit "${LONG[@]}" "$P/CN=Scope Leaf Not Critical"
issue sc-leaf-known-crit sc-ca sc-ca 100E sc_ee_known_crit "${LONG[@]}" "$P/CN=Scope Leaf Known Critical"

issue sc-sub sc-ca sc-ca 2001 sc_sub "${LONG[@]}" "$P/CN=Scope Sub CA"
issue sc-leaf-of-sub sc-sub sc-sub 3001 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Sub CA"
issue sc-leaf-of-ca-crit sc-ca-crit sc-ca-crit 3002 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Critical CA"
issue sc-leaf-of-pc-require sc-ca-pc-require sc-ca-pc-require 3003 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Explicit Policy"
issue sc-leaf-of-pc-inhibit sc-ca-pc-inhibit sc-ca-pc-inhibit 3004 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Inhibit Mapping"
issue sc-leaf-of-inhibit-any sc-ca-inhibit-any sc-ca-inhibit-any 3005 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Inhibit Any"
issue sc-leaf-of-nc-rid sc-ca-nc-rid sc-ca-nc-rid 3006 sc_ee "${LONG[@]}" "$P/CN=Scope Leaf Of Registered IDs"

issue sc-nc-in sc-ca-nc sc-ca-nc 4001 sc_nc_in "${LONG[@]}" "$P/CN=Name In"
issue sc-nc-dir-out sc-ca-nc sc-ca-nc 4002 sc_ee "${LONG[@]}" "/O=Elsewhere/CN=Name Out"
issue sc-nc-dns-out sc-ca-nc sc-ca-nc 4003 sc_nc_dns_out "${LONG[@]}" "$P/CN=Name DNS Out"
issue sc-nc-dns-label sc-ca-nc sc-ca-nc 4004 sc_nc_dns_label "${LONG[@]}" "$P/CN=Name DNS Label"
issue sc-nc-dns-excluded sc-ca-nc sc-ca-nc 4005 sc_nc_dns_excluded "${LONG[@]}" "$P/CN=Name DNS Excluded"
issue sc-nc-dir-excluded sc-ca-nc sc-ca-nc 4006 sc_ee "${LONG[@]}" "$P/OU=Bad/CN=Name Excluded"
issue sc-nc-email-out sc-ca-nc sc-ca-nc 4007 sc_nc_email_out "${LONG[@]}" "$P/CN=Name Mail Out"
issue sc-nc-dn-email-out sc-ca-nc sc-ca-nc 4008 sc_ee "${LONG[@]}" "$P/CN=Name Subject Mail/emailAddress=a@other.test"
issue sc-nc-uri-out sc-ca-nc sc-ca-nc 4009 sc_nc_uri_out "${LONG[@]}" "$P/CN=Name URI Out"
issue sc-nc-ip-out sc-ca-nc sc-ca-nc 400A sc_nc_ip_out "${LONG[@]}" "$P/CN=Name IP Out"

scrl sc-root sc-root sc-root "${FRESH[@]}" 01 ""
for ca in sc-sub sc-other sc-ca-crit sc-ca-pc-require sc-ca-pc-inhibit sc-ca-inhibit-any sc-ca-nc sc-ca-nc-rid; do
  scrl "$ca" "$ca" "$ca" "${FRESH[@]}" 01 ""
done

# CRLs of sc-ca, each listing the revoked leaves its rows need.
scrl sc-ca sc-ca sc-ca "${FRESH[@]}" 01 "" 1002
scrl sc-ca-crl-crit sc-ca sc-ca "${FRESH[@]}" 02 sc_crl_crit 1002
scrl sc-ca-crl-noncrit sc-ca sc-ca "${FRESH[@]}" 03 sc_crl_noncrit 1002
scrl sc-ca-known-entries sc-ca sc-ca "${FRESH[@]}" 04 "" "1002/keyTime,20291101000000Z" \
  "1004/certificateHold,holdInstructionReject" 1005/superseded
# A complete CRL (number 10, January) and deltas on it: one listing
# nothing (March), one revoking the plain leaf (April). A held leaf (base
# 20) released by its delta.
scrl sc-ca-base sc-ca sc-ca "${FRESH[@]}" 0A sc_crl_base 1002
scrl sc-ca-delta sc-ca sc-ca 20300301000000Z 20310101000000Z 0B sc_crl_delta
scrl sc-ca-delta-revokes sc-ca sc-ca 20300401000000Z 20310101000000Z 0C sc_crl_delta 1001
scrl sc-ca-base-hold sc-ca sc-ca "${FRESH[@]}" 14 sc_crl_base 1001/certificateHold
scrl sc-ca-delta-release sc-ca sc-ca 20300301000000Z 20310101000000Z 15 sc_crl_delta_hold 1001/removeFromCRL
# Issuing distribution point scopes (thisUpdate apart where two go
# together, so neither takes the other's place).
scrl sc-ca-idp-a sc-ca sc-ca 20300201000000Z 20310101000000Z 30 sc_crl_idp_a 1004
scrl sc-ca-idp-b sc-ca sc-ca "${FRESH[@]}" 31 sc_crl_idp_b
scrl sc-ca-idp-a-user sc-ca sc-ca "${FRESH[@]}" 32 sc_crl_idp_a_user
scrl sc-ca-idp-a-ca sc-ca sc-ca "${FRESH[@]}" 33 sc_crl_idp_a_ca
scrl sc-ca-idp-a-attr sc-ca sc-ca "${FRESH[@]}" 34 sc_crl_idp_a_attr
scrl sc-ca-idp-rel sc-ca sc-ca "${FRESH[@]}" 35 sc_crl_idp_rel
scrl sc-ca-idp-r1 sc-ca sc-ca "${FRESH[@]}" 36 sc_crl_idp_r1
scrl sc-ca-idp-r1-lists sc-ca sc-ca "${FRESH[@]}" 37 sc_crl_idp_r1 100B/keyCompromise
scrl sc-ca-idp-r2 sc-ca sc-ca 20300201000000Z 20310101000000Z 38 sc_crl_idp_r2
# The two halves of the sub point: end entities only, CAs only.
scrl sc-ca-sub-user sc-ca sc-ca 20291215000000Z 20310101000000Z 39 sc_crl_sub_user
scrl sc-ca-sub-ca sc-ca sc-ca 20291215000000Z 20310101000000Z 3A sc_crl_sub_ca

# A critical private extension on the revoked leaf's entry, and one on
# another entry only.
gencrl sc-ca-entry-crit sc-ca sc-ca "$SC_TBS_HEAD
[revoked]
r1 = SEQUENCE:entry_1002
[entry_1002]
serial = INTEGER:0x1002
date = UTCTIME:291201000000Z
exts = SEQUENCE:entry_1002_exts
[entry_1002_exts]
e = SEQUENCE:private_critical
[crl_exts]
n = SEQUENCE:number"
gencrl sc-ca-entry-crit-other sc-ca sc-ca "$SC_TBS_HEAD
[revoked]
r1 = SEQUENCE:entry_1002
r2 = SEQUENCE:entry_9999
[entry_1002]
serial = INTEGER:0x1002
date = UTCTIME:291201000000Z
[entry_9999]
serial = INTEGER:0x9999
date = UTCTIME:291201000000Z
exts = SEQUENCE:entry_9999_exts
[entry_9999_exts]
e = SEQUENCE:private_critical
[crl_exts]
n = SEQUENCE:number"
# An indirect CRL of the ind point: 1007 under the CRL's issuer; 1008
# under another issuer and 1009 after it (the certificateIssuer holds);
# 100A under sc-ca named again.
gencrl sc-ca-indirect sc-ca sc-ca "$SC_TBS_HEAD
[revoked]
r1 = SEQUENCE:entry_1007
r2 = SEQUENCE:entry_1008
r3 = SEQUENCE:entry_1009
r4 = SEQUENCE:entry_100A
[entry_1007]
serial = INTEGER:0x1007
date = UTCTIME:291201000000Z
[entry_1008]
serial = INTEGER:0x1008
date = UTCTIME:291201000000Z
exts = SEQUENCE:issuer_other_exts
[entry_1009]
serial = INTEGER:0x1009
date = UTCTIME:291201000000Z
[entry_100A]
serial = INTEGER:0x100A
date = UTCTIME:291201000000Z
exts = SEQUENCE:issuer_ours_exts
[issuer_other_exts]
e = SEQUENCE:issuer_other
[issuer_other]
id = OID:certificateIssuer
critical = BOOLEAN:TRUE
value = OCTWRAP,SEQUENCE:other_names
[other_names]
dn = EXPLICIT:4,SEQUENCE:other_name
[crl_exts]
n = SEQUENCE:number
idp = SEQUENCE:idp
$(indirect_idp http://crl.scope.test/ind.crl)"
# The indirect CRL of Other CA for sc-ca's certificates of the other point:
# 100F listed under sc-ca.
gencrl sc-other-indirect sc-other sc-other "${SC_TBS_HEAD/SEQUENCE:sc_ca_name/SEQUENCE:other_name}
[revoked]
r1 = SEQUENCE:entry_100F
[entry_100F]
serial = INTEGER:0x100F
date = UTCTIME:291201000000Z
exts = SEQUENCE:issuer_ours_exts
[crl_exts]
n = SEQUENCE:number
idp = SEQUENCE:idp
$(indirect_idp http://crl.scope.test/other.crl)"
