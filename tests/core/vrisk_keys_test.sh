#!/usr/bin/env bash
# Runs vrisk-keys on every case of a cases file and compares its standard output
# and exit status. A case is a line "> KEYS" (everything after "> ", verbatim),
# optionally with options first ("> --layout de --no-fix-case KEYS",
# "> --console de KEYS"), or "> [options] --text TEXT" for a text, followed by
# the exact expected lines.
set -u
bin=$1 cases=$2
passed=0 failed=0

run_case() {
    local keys=$1 expected=$2 args=()
    while :; do
        if [[ $keys == "--no-fix-case "* ]]; then
            args+=(--no-fix-case); keys=${keys#--no-fix-case }
        elif [[ $keys =~ ^--(layout|console)\ ([a-z]+)\ (.*)$ ]]; then
            args+=("--${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"); keys=${BASH_REMATCH[3]}
        else
            break
        fi
    done
    if [[ $keys == "--text "* ]]; then
        args+=(--text); keys=${keys#--text }
    else
        args+=(--)
    fi
    local actual status want_status=0
    actual=$("$bin" "${args[@]}" "$keys")
    status=$?
    # What vrisk would end with: the first box's or error's status.
    local first
    first=$(grep -m1 -E '^(box SendKeys: |error )' <<<"$expected")
    case $first in
        "box SendKeys: Invalid Key Name in SendKeys"*) want_status=1 ;;
        "box "* | "error "*) want_status=2 ;;
    esac
    if [[ $actual == "$expected" && $status == "$want_status" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: vrisk-keys %q (exit %s, wanted %s)\n--- expected\n%s\n--- actual\n%s\n' \
            "$keys" "$status" "$want_status" "$expected" "$actual"
    fi
}

keys="" expected="" have=0
while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == "> "* || $line == ">" ]]; then
        ((have)) && run_case "$keys" "$expected"
        keys=${line#>}; keys=${keys# }; expected="" have=1
    elif [[ $line == "#"* || -z $line ]]; then
        continue
    else
        expected+=${expected:+$'\n'}$line
    fi
done <"$cases"
((have)) && run_case "$keys" "$expected"

echo "vrisk-keys: $passed passed, $failed failed"
((failed == 0))
