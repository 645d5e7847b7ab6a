#!/bin/sh
# Parse speed of a large Intel HEX file: trv470x-cli hex-info against srec_cat (Debian's
# srecord) converting the same file to binary, side by side in one run.
# Usage: bench/hex_parse.sh [path/to/trv470x-cli] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../build/src/cli/trv470x-cli}
runs=${2:-20}
size=$((1024 * 1024))
command -v srec_cat >/dev/null || { echo "srec_cat not found (apt-get install srecord)"; exit 1; }
[ -x "$cli" ] || { echo "trv470x-cli not found at $cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# Seconds for `runs` runs of the command given as arguments.
timed() {
    t0=$(now)
    i=0
    while [ $i -lt "$runs" ]; do
        "$@" >/dev/null
        i=$((i + 1))
    done
    t1=$(now)
    echo "$t0 $t1" | awk '{ printf "%.4f", $2 - $1 }'
}

printf '%-10s %12s %14s %14s %8s\n' "records" "file bytes" "hex-info ms" "srec_cat ms" "ratio"
for reclen in 16 32; do
    hex=$work/data_$reclen.hex
    python3 "$here/hex_parse_gen.py" "$hex" "$size" "$reclen"
    # Same result from both readers.
    "$cli" --json hex-info "$hex" | grep -q "\"size\":$size," || { echo "hex-info failed on $hex"; exit 1; }
    srec_cat "$hex" -intel -offset -0x08000000 -o "$work/out.bin" -binary
    [ "$(wc -c < "$work/out.bin")" -eq "$size" ] || { echo "srec_cat output size differs"; exit 1; }
    # Warm the page cache, then time both, interleaved so that both see the same machine load.
    "$cli" hex-info "$hex" >/dev/null
    t_cli=$(timed "$cli" hex-info "$hex")
    t_srec=$(timed srec_cat "$hex" -intel -offset -0x08000000 -o "$work/out.bin" -binary)
    t_cli2=$(timed "$cli" hex-info "$hex")
    t_srec2=$(timed srec_cat "$hex" -intel -offset -0x08000000 -o "$work/out.bin" -binary)
    echo "$reclen $(wc -c < "$hex") $t_cli $t_cli2 $t_srec $t_srec2 $runs" | awk '{
        cli = ($3 + $4) / (2 * $7) * 1000; srec = ($5 + $6) / (2 * $7) * 1000;
        printf "%-10s %12d %14.2f %14.2f %8.2f\n", $1 "-byte", $2, cli, srec, cli / srec }'
done
echo "ratio = hex-info time / srec_cat time per run (below 1: hex-info is faster)"
