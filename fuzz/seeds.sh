# Seed folders of a harness, sourced by scripts/fuzz and fuzz/smoke. A
# harness names its folders of fuzz-seeds (../shared/testdata/fuzz-seeds, or
# $THKQ_TESTDATA/fuzz-seeds) in a line "// seeds: x509 asn1parse", and
# folders of openssl asn1parse -genconf files of the project in
# "// genconf-seeds: <folder>", turned into DER seeds here.

# fuzz_seed_root <project root>: the fuzz-seeds folder.
fuzz_seed_root() {
  echo "${THKQ_TESTDATA:-$1/../shared/testdata}/fuzz-seeds"
}

# fuzz_seed_folders <project root> <harness source> <folder for made seeds>:
# prints the harness's seed folders, one a line. A named folder that is
# missing is left out, with a note on standard error; under CI=true that
# is an error (exit 1).
fuzz_seed_folders() {
  local root=$1 src=$2 made=$3 s g cnf
  local seeds_root
  seeds_root=$(fuzz_seed_root "$root")
  for s in $(sed -n 's|^// seeds: *||p' "$src"); do
    if [ -d "$seeds_root/$s" ]; then
      echo "$seeds_root/$s"
    elif [ "${CI:-}" = true ]; then
      echo "seed folder $seeds_root/$s is missing" >&2
      return 1
    else
      echo "seed folder $seeds_root/$s is missing: left out" >&2
    fi
  done
  for g in $(sed -n 's|^// genconf-seeds: *||p' "$src"); do
    mkdir -p "$made"
    for cnf in "$root/$g"/*.cnf; do
      openssl asn1parse -genconf "$cnf" -noout -out "$made/$(basename "$cnf" .cnf).der" >/dev/null ||
        return 1
    done
    echo "$made"
  done
}
