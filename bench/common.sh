# shellcheck shell=bash
# common.sh - what the benchmark scripts share; they source it, it is not run

# The folder a script works in: the one given ($1, made if missing), or else
# a new temporary folder removed when the script ends. Sets work.
bench_work_folder() {
    if [ $# -ge 1 ]; then
        work=$1
        mkdir -p -- "$work"
    else
        work=$(mktemp -d)
        trap 'rm -rf -- "$work"' EXIT
    fi
}
