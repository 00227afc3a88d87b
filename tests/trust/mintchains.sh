#!/usr/bin/env bash
# Mints the hierarchies of the chain-building tests with the OpenSSL command
# line into a folder: mintchains.sh <output folder>
# Keys are P-256 (fast to make); every date is fixed. The tests check chains
# at 2030-06-01 00:00:00 UTC: "long" certificates are valid then, "expired"
# ones ended in 2020, "future" ones begin in 2040; fresh CRLs run from
# 2030-01-01 to 2031-01-01, the stale one ended on 2029-06-01.
# Each certificate is <name>.pem, each CRL <name>.crl.pem.
set -euo pipefail

out=${1:?usage: mintchains.sh <output folder>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# Built beside the output and swapped in at the end: a failed run leaves no
# half-made set.
work=$(mktemp -d "$out.mint.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p db

LONG=(20200101000000Z 20491231235959Z)
EXPIRED=(20100101000000Z 20200101000000Z)
FUTURE=(20400101000000Z 20491231235959Z)
FRESH=(20300101000000Z 20310101000000Z)
STALE=(20290101000000Z 20290601000000Z)
REVOKED_AT=${REVOKED_AT:-291201000000Z}

ossl() { "${OPENSSL:-openssl}" "$@"; }

cat > ca.cnf <<CNF
[ ca ]
default_ca = chains
[ chains ]
dir = $work/db
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ ext_root ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ext_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_ca_pathlen0 ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_ca_no_certsign ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_not_ca_signer ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_ee ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_ca_no_crlsign ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ ext_ee_cdp ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:http://crl.chain.test/ca.crl
[ ext_ee_cdp_critical ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
authorityKeyIdentifier = keyid:always
crlDistributionPoints = critical, URI:http://crl.chain.test/ca.crl
# SET-shaped certificates: a certificate CA (type cca, bit 3) with a
# private-key usage period, its cardholder certificates (type card, bit 0)
# and merchant encryption certificates (type mer, bit 1).
[ ext_set_ca ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_set_card ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_set_card_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_set_card_no_type ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
[ ext_set_card_nr ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_set_card_no_aki ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = none
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_set_mer_enc ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
authorityKeyIdentifier = issuer:always
2.23.42.7.1 = critical, DER:03:02:06:40
[ ext_set_mer_enc_critical_tunneling ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
authorityKeyIdentifier = issuer:always
2.23.42.7.1 = critical, DER:03:02:06:40
2.23.42.7.4 = critical, DER:30:0C:30:0A:06:08:2A:86:48:86:F7:0D:03:07
[ ext_ee_ku_noncritical ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
[ crl_set ]
authorityKeyIdentifier = issuer:always
[ crl_set_three ]
authorityKeyIdentifier = issuer:always
issuerAltName = email:crl@chain.test
[ ext_ee_no_aki ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
# The SET hierarchy (keys RSA): root, brand, geo-political, cardholder,
# merchant and payment-gateway CAs, CRL signers beside the CAs that sign
# CRLs, end entities; privateKeyUsagePeriod 2020-2049 on each.
[ ext_s_root ]
basicConstraints = critical, CA:TRUE, pathlen:3
keyUsage = critical, keyCertSign, cRLSign
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:03:07:00:80
2.23.42.7.0 = critical, DER:30:2F:30:2D:02:01:00:30:09:06:05:2B:0E:03:02:1A:05:00:30:07:06:05:67:2A:03:00:00:04:14:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33
[ ext_s_root_p2 ]
basicConstraints = critical, CA:TRUE, pathlen:2
keyUsage = critical, keyCertSign, cRLSign
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:03:07:00:80
2.23.42.7.0 = critical, DER:30:2F:30:2D:02:01:00:30:09:06:05:2B:0E:03:02:1A:05:00:30:07:06:05:67:2A:03:00:00:04:14:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33
[ ext_s_root_nohrk ]
basicConstraints = critical, CA:TRUE, pathlen:3
keyUsage = critical, keyCertSign, cRLSign
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:03:07:00:80
[ ext_s_root_notype ]
basicConstraints = critical, CA:TRUE, pathlen:3
keyUsage = critical, keyCertSign, cRLSign
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.0 = critical, DER:30:2F:30:2D:02:01:00:30:09:06:05:2B:0E:03:02:1A:05:00:30:07:06:05:67:2A:03:00:00:04:14:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33
[ ext_s_brand ]
basicConstraints = critical, CA:TRUE, pathlen:2
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:00:01
[ ext_s_brand_crl ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, cRLSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:00:01
[ ext_s_geo ]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:01:02
[ ext_s_geo_crl ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, cRLSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:01:02
[ ext_s_cca ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_mca ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:03:08
[ ext_s_pca ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:02:04
[ ext_s_pca_crl ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, cRLSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:02:04
[ ext_s_card ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_s_card_short ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:32:31:30:31:30:31:30:30:30:30:30:30:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_s_mer_sig ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:06:40
[ ext_s_mer_enc ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
authorityKeyIdentifier = issuer:always
2.23.42.7.1 = critical, DER:03:02:06:40
2.23.42.7.4 = DER:30:0C:30:0A:06:08:2A:86:48:86:F7:0D:03:07
[ ext_s_pgwy_sig ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:05:20
[ ext_s_pgwy_enc ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
authorityKeyIdentifier = issuer:always
2.23.42.7.1 = critical, DER:03:02:05:20
2.23.42.7.4 = DER:30:0C:30:0A:06:08:2A:86:48:86:F7:0D:03:07
# CA certificates that break one SET rule each.
[ ext_s_cca_digsig ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_no_ku ]
basicConstraints = critical, CA:TRUE, pathlen:0
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_no_bc ]
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_bc_noncritical ]
basicConstraints = CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_ku_noncritical ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_not_ca ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_cca_no_type ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
[ ext_s_card_nocrit_bc ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:07:80
[ ext_s_crl_wrong_type ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, cRLSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:04:10
[ ext_s_crl_certsign ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, cRLSign, keyCertSign
authorityKeyIdentifier = issuer:always
2.5.29.16 = DER:30:22:80:0F:32:30:32:30:30:31:30:31:30:30:30:30:30:30:5A:81:0F:32:30:34:39:31:32:33:31:32:33:35:39:35:39:5A
2.23.42.7.1 = critical, DER:03:02:00:01
[ crl_s ]
authorityKeyIdentifier = issuer:always
[ req ]
prompt = no
distinguished_name = dn
[ dn ]
CN = placeholder
CNF

# Keys of the SET hierarchy (names s-*) are RSA, the others P-256.
key() {
  [ -e "$1.key" ] && return
  case $1 in
    s-*) ossl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" ;;
    *) ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" ;;
  esac
}

# issue <name> <signing key> <issuer cert or "self"> <serial hex> <section or "v1">
#       <start> <end> <subject> [<subject key>]
# The subject key defaults to the name's own key.
issue() {
  local name=$1 signkey=$2 issuer=$3 serial=$4 section=$5 start=$6 end=$7 subj=$8
  local subjkey=${9:-$name}
  key "$subjkey"
  key "$signkey"
  ossl req -config ca.cnf -new -key "$subjkey.key" -subj "$subj" -out "db/$name.csr"
  echo "$serial" > db/serial
  : > db/index.txt
  local signer=(-cert "$issuer.pem" -keyfile "$signkey.key")
  [ "$issuer" = self ] && signer=(-selfsign -keyfile "$signkey.key")
  local ext=(-extensions "ext_$section")
  [ "$section" = v1 ] && ext=()
  ossl ca -config ca.cnf -batch -notext -preserveDN "${signer[@]}" "${ext[@]}" \
    -startdate "$start" -enddate "$end" -in "db/$name.csr" -out "$name.pem" >db/log 2>&1 ||
    { cat db/log >&2; return 1; }
}

# crl <name> <issuer cert> <issuer key> <this> <next> [<revoked serial> ...]
crl() {
  local name=$1 issuer=$2 signkey=$3 this=$4 next=$5
  shift 5
  : > db/index.txt
  for serial in "$@"; do
    printf 'R\t491231235959Z\t%s\t%s\tunknown\t/CN=Gone\n' "$REVOKED_AT" "$serial" >> db/index.txt
  done
  echo 01 > db/crlnumber
  local exts=()
  [ -n "${CRLEXTS:-}" ] && exts=(-crlexts "$CRLEXTS")
  ossl ca -config ca.cnf -batch -gencrl "${exts[@]}" -cert "$issuer.pem" -keyfile "$signkey.key" \
    -crl_lastupdate "$this" -crl_nextupdate "$next" -out "$name.crl.pem" >db/log 2>&1 ||
    { cat db/log >&2; return 1; }
}

O=/O=Chain\ Tests
issue root root self 01 root "${LONG[@]}" "$O/CN=Chain Root"

# The plain hierarchy and its leaves.
issue ca root root 02 ca "${LONG[@]}" "$O/CN=Chain CA" ca
issue leaf ca ca 1001 ee "${LONG[@]}" "$O/CN=Leaf"
issue leaf-expired ca ca 1002 ee "${EXPIRED[@]}" "$O/CN=Expired Leaf"
issue leaf-future ca ca 1003 ee "${FUTURE[@]}" "$O/CN=Future Leaf"
issue leaf-revoked ca ca 1004 ee "${LONG[@]}" "$O/CN=Revoked Leaf"
issue leaf-revoked-expired ca ca 1005 ee "${EXPIRED[@]}" "$O/CN=Revoked Expired Leaf"
issue leaf-short ca ca 1008 ee 20200101000000Z 20350101000000Z "$O/CN=Short Leaf"
# A key with explicit curve parameters, which the key decoder refuses.
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit \
  -out leaf-explicit-ec.key
issue leaf-explicit-ec ca ca 1009 ee "${LONG[@]}" "$O/CN=Explicit Curve Leaf"
issue leaf-cdp ca ca 1006 ee_cdp "${LONG[@]}" "$O/CN=Leaf With Distribution Point"
issue leaf-cdp-critical ca ca 1007 ee_cdp_critical "${LONG[@]}" "$O/CN=Leaf With Critical Point"
# The CA's earlier certificate: its name and key, expired.
issue ca-old root root 0C ca "${EXPIRED[@]}" "$O/CN=Chain CA" ca

# Intermediates that are revoked or expired, each with a leaf.
issue ca-revoked root root 03 ca "${LONG[@]}" "$O/CN=Revoked CA"
issue leaf-of-revoked ca-revoked ca-revoked 2001 ee "${LONG[@]}" "$O/CN=Leaf Of Revoked"
issue ca-expired root root 04 ca "${EXPIRED[@]}" "$O/CN=Expired CA"
issue leaf-of-expired ca-expired ca-expired 2002 ee "${LONG[@]}" "$O/CN=Leaf Of Expired"

# Issuers that may not issue.
issue not-ca root root 05 not_ca_signer "${LONG[@]}" "$O/CN=Not A CA"
issue leaf-of-not-ca not-ca not-ca 2003 ee "${LONG[@]}" "$O/CN=Leaf Of Not A CA"
issue ca-no-certsign root root 06 ca_no_certsign "${LONG[@]}" "$O/CN=CA Without CertSign"
issue leaf-of-no-certsign ca-no-certsign ca-no-certsign 2004 ee "${LONG[@]}" "$O/CN=Leaf Of No CertSign"
issue ca-pathlen0 root root 07 ca_pathlen0 "${LONG[@]}" "$O/CN=CA Pathlen 0"
issue sub-of-pathlen0 ca-pathlen0 ca-pathlen0 08 ca "${LONG[@]}" "$O/CN=Sub CA Of Pathlen 0"
issue leaf-of-sub sub-of-pathlen0 sub-of-pathlen0 2005 ee "${LONG[@]}" "$O/CN=Leaf Of Sub CA"

# Two intermediates of one name with different keys; the leaf is the second's.
issue twin-a root root 09 ca "${LONG[@]}" "$O/CN=Twin CA" twin-a
issue twin-b root root 0A ca "${LONG[@]}" "$O/CN=Twin CA" twin-b
issue leaf-of-twin twin-b twin-b 2006 ee "${LONG[@]}" "$O/CN=Leaf Of Twin"

# A deep line of intermediates under the root.
prev=root
for i in 1 2 3 4 5 6 7 8; do
  issue "deep$i" "$prev" "$prev" "1$i" ca "${LONG[@]}" "$O/CN=Deep CA $i"
  prev=deep$i
done
issue leaf-deep7 deep7 deep7 2007 ee "${LONG[@]}" "$O/CN=Leaf Under Seven"
issue leaf-deep8 deep8 deep8 2008 ee "${LONG[@]}" "$O/CN=Leaf Under Eight"

# Loops: X and Y issue each other; S issues itself under its other key.
# Each starts from a throw-away self-signed certificate of the first issuer.
issue loop-y-start loop-y self 30 ca "${LONG[@]}" "$O/CN=Loop Y" loop-y
issue loop-x-by-y loop-y loop-y-start 31 ca "${LONG[@]}" "$O/CN=Loop X" loop-x
issue loop-y-by-x loop-x loop-x-by-y 32 ca "${LONG[@]}" "$O/CN=Loop Y" loop-y
issue leaf-of-loop loop-x loop-x-by-y 2009 ee "${LONG[@]}" "$O/CN=Leaf Of Loop"
issue self-start self-b self 33 ca "${LONG[@]}" "$O/CN=Self Loop" self-b
issue self-a-by-b self-b self-start 34 ca "${LONG[@]}" "$O/CN=Self Loop" self-a
issue self-b-by-a self-a self-a-by-b 35 ca "${LONG[@]}" "$O/CN=Self Loop" self-b
issue leaf-of-self self-a self-a-by-b 2010 ee "${LONG[@]}" "$O/CN=Leaf Of Self Loop"
rm loop-y-start.pem self-start.pem

# A CA that may sign certificates but not CRLs.
issue ca-no-crlsign root root 0D ca_no_crlsign "${LONG[@]}" "$O/CN=CA Without CRLSign"
issue leaf-of-no-crlsign ca-no-crlsign ca-no-crlsign 2014 ee "${LONG[@]}" "$O/CN=Leaf Of No CRLSign"

# A version-1 intermediate (no extensions at all).
issue ca-v1 root root 0B v1 "${LONG[@]}" "$O/CN=Old V1 CA"
issue leaf-of-v1 ca-v1 ca-v1 2011 ee_no_aki "${LONG[@]}" "$O/CN=Leaf Of V1 CA"

# Self-signed certificates from outside: one of another name, one that
# borrows the trusted root's name with a key of its own.
issue other-root other-root self 40 root "${LONG[@]}" "$O/CN=Other Root"
issue leaf-of-other other-root other-root 2012 ee "${LONG[@]}" "$O/CN=Leaf Of Other Root"
issue fake-root fake-root self 41 root "${LONG[@]}" "$O/CN=Chain Root"
issue leaf-of-fake fake-root fake-root 2013 ee "${LONG[@]}" "$O/CN=Leaf Of Fake Root"

# The SET-shaped certificates (brand "Brand").
B=/O=Brand
issue set-ca root root 0E set_ca "${LONG[@]}" "$B/CN=SET Certificate CA"
issue set-card set-ca set-ca 3001 set_card "${LONG[@]}" "$B/CN=Cardholder"
issue set-card-bank set-ca set-ca 3002 set_card "${LONG[@]}" "/O=Brand:Bank/CN=Bank Cardholder"
issue set-card-brandx set-ca set-ca 3003 set_card "${LONG[@]}" "/O=BrandX/CN=Other Brand"
issue set-card-ca set-ca set-ca 3004 set_card_ca "${LONG[@]}" "$B/CN=Cardholder CA"
issue set-card-no-type set-ca set-ca 3005 set_card_no_type "${LONG[@]}" "$B/CN=Cardholder No Type"
issue set-card-nr set-ca set-ca 3006 set_card_nr "${LONG[@]}" "$B/CN=Cardholder NR"
issue set-card-no-aki set-ca set-ca 3007 set_card_no_aki "${LONG[@]}" "$B/CN=Cardholder No AKI"
issue set-card-early set-ca set-ca 3008 set_card 20190101000000Z 20491231235959Z "$B/CN=Early Cardholder"
issue set-mer-enc set-ca set-ca 3009 set_mer_enc "${LONG[@]}" "$B/CN=Merchant"
issue set-mer-enc-tc set-ca set-ca 300A set_mer_enc_critical_tunneling "${LONG[@]}" "$B/CN=Merchant TC"
issue leaf-ku-noncritical ca ca 100A ee_ku_noncritical "${LONG[@]}" "$O/CN=Leaf KU Not Critical"

# The SET hierarchy under its own root (brand "Brand"). A CA and its CRL
# signer share a name; each CRL names its signer in its authority key
# identifier.
S=/O=Brand
issue s-root s-root self 01 s_root "${LONG[@]}" "/O=SET Root/CN=S Root"
issue s-brand s-root s-root 02 s_brand "${LONG[@]}" "$S/CN=S Brand CA"
issue s-brand-crl s-root s-root 03 s_brand_crl "${LONG[@]}" "$S/CN=S Brand CA" s-brand-crl
issue s-geo s-brand s-brand 10 s_geo "${LONG[@]}" "$S/CN=S Geo CA"
issue s-geo-crl s-brand s-brand 11 s_geo_crl "${LONG[@]}" "$S/CN=S Geo CA" s-geo-crl
issue s-cca s-geo s-geo 20 s_cca "${LONG[@]}" "$S/CN=S Cardholder CA"
issue s-mca s-geo s-geo 21 s_mca "${LONG[@]}" "$S/CN=S Merchant CA"
issue s-pca s-geo s-geo 22 s_pca "${LONG[@]}" "$S/CN=S Gateway CA"
issue s-pca-crl s-geo s-geo 23 s_pca_crl "${LONG[@]}" "$S/CN=S Gateway CA" s-pca-crl
issue s-card s-cca s-cca 30 s_card "${LONG[@]}" "$S/CN=S Cardholder"
issue s-card-expired s-cca s-cca 35 s_card_short 20200101000000Z 20210101000000Z "$S/CN=S Old Cardholder"
issue s-mer-sig s-mca s-mca 31 s_mer_sig "${LONG[@]}" "$S/CN=S Merchant"
issue s-mer-enc s-mca s-mca 32 s_mer_enc "${LONG[@]}" "$S/CN=S Merchant"
issue s-pgwy-sig s-pca s-pca 33 s_pgwy_sig "${LONG[@]}" "$S/CN=S Gateway"
issue s-pgwy-enc s-pca s-pca 34 s_pgwy_enc "${LONG[@]}" "$S/CN=S Gateway"
issue s-pgwy-enc2 s-pca s-pca 39 s_pgwy_enc "${LONG[@]}" "$S/CN=S Gateway"
issue s-pgwy-revoked s-pca s-pca 36 s_pgwy_sig "${LONG[@]}" "$S/CN=S Revoked Gateway"
# A second certificate with the Geo CA's name and serial (another issuer).
issue s-geo-twin s-pca s-pca 10 s_geo "${LONG[@]}" "$S/CN=S Geo CA"
# Roots and CAs that break a rule, and children of the Geo CA.
issue s-root-p2 s-root-p2 self 01 s_root_p2 "${LONG[@]}" "/O=SET Root/CN=S Root P2"
issue s-root-nohrk s-root-nohrk self 01 s_root_nohrk "${LONG[@]}" "/O=SET Root/CN=S Root No HRK"
issue s-root-notype s-root-notype self 01 s_root_notype "${LONG[@]}" "/O=SET Root/CN=S Root No Type"
for bad in digsig no_ku no_bc bc_noncritical ku_noncritical not_ca no_type; do
  issue "s-cca-${bad//_/-}" s-geo s-geo 2F s_cca_$bad "${LONG[@]}" "$S/CN=S CCA $bad" s-cca
done
issue s-mer-under-cca s-cca s-cca 38 s_mer_sig "${LONG[@]}" "$S/CN=S Merchant Under CCA"
issue s-card-nocrit-bc s-cca s-cca 37 s_card_nocrit_bc "${LONG[@]}" "$S/CN=S Cardholder NC"
issue s-crl-wrong-type s-geo s-geo 24 s_crl_wrong_type "${LONG[@]}" "$S/CN=S Cardholder CA" s-crl-wrong-type
issue s-crl-certsign s-root s-root 04 s_crl_certsign "${LONG[@]}" "$S/CN=S Brand CA" s-crl-certsign

# CRLs. The root's revokes the revoked CA.
crl root root root "${FRESH[@]}" 03
crl ca ca ca "${FRESH[@]}" 1004
crl ca-stale ca ca "${STALE[@]}"
# A newer CRL of the CA that also revokes the plain leaf, and the one in
# force in 2019 (when the revoked expired leaf was still valid).
crl ca-newer ca ca 20300301000000Z 20310101000000Z 1004 1001
REVOKED_AT=190101000000Z crl ca-2019 ca ca 20190601000000Z 20200601000000Z 1005
crl ca-no-crlsign ca-no-crlsign ca-no-crlsign "${FRESH[@]}"
crl ca-revoked ca-revoked ca-revoked "${FRESH[@]}"
crl ca-expired ca-expired ca-expired "${FRESH[@]}"
crl twin-b twin-b twin-b "${FRESH[@]}"
crl ca-v1 ca-v1 ca-v1 "${FRESH[@]}"
for i in 1 2 3 4 5 6 7 8; do crl "deep$i" "deep$i" "deep$i" "${FRESH[@]}"; done
CRLEXTS=crl_set crl set-ca set-ca set-ca "${FRESH[@]}"
CRLEXTS=crl_set_three crl set-ca-three set-ca set-ca "${FRESH[@]}"
CRLEXTS=crl_s crl s-root s-root s-root "${FRESH[@]}"
CRLEXTS=crl_s crl s-brand s-brand-crl s-brand-crl "${FRESH[@]}"
CRLEXTS=crl_s crl s-geo s-geo-crl s-geo-crl "${FRESH[@]}"
CRLEXTS=crl_s crl s-pca s-pca-crl s-pca-crl "${FRESH[@]}" 36
# The same signers' CRLs in force from 2020 to 2049, for tests at the
# current time.
for c in s-root:s-root s-brand:s-brand-crl s-geo:s-geo-crl s-pca:s-pca-crl; do
  REVOKED_AT=200601000000Z CRLEXTS=crl_s crl "${c%%:*}-long" "${c#*:}" "${c#*:}" \
    20200101000000Z 20491231000000Z $([ "${c%%:*}" = s-pca ] && echo 36)
done
# The revocation-scope and critical-extension hierarchy.
. "$here/mintscope.sh"
rm -rf db ca.cnf
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
