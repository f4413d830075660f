# Shared helpers for the bench/*.sh scripts. Source it; do not run it.

# best COMMAND... : the best of three wall-clock runs of COMMAND (output dropped), in seconds.
best() {
    local best_t=""
    for _ in 1 2 3; do
        local s e t
        s=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [[ -z "$best_t" ]] || (( $(echo "$t < $best_t" | bc -l) )); then best_t=$t; fi
    done
    echo "$best_t"
}
