#!/usr/bin/env bash
# Scores the converter on the accuracy corpus: renders every clip through the
# built plug-in and runs the corpus's own scorer.
#   usage: run-eval.sh [--block N] [--notes] [EVAL_DIR] [OUT_DIR]
#   (EVAL_DIR defaults to ../shared/eval; --block sets the host block size,
#   default 512; --notes scores the converter's file for editing, which
#   takes no block size)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

block=
extra=()
positional=()
while (($#)); do
    case $1 in
        --block) block=${2:?--block needs a size}; shift 2 ;;
        --notes) notes=1; extra+=(--notes); shift ;;
        *) positional+=("$1"); shift ;;
    esac
done
if [[ -n ${notes:-} && -n $block ]]; then
    echo "run-eval: --block goes with the live file, not --notes" >&2
    exit 2
fi
[[ -n ${notes:-} ]] || extra+=(--block "${block:-512}")
eval_dir=${positional[0]:-"$repo_root/../shared/eval"}
out_dir=${positional[1]:-"$repo_root/build/eval"}
tool="$repo_root/build/release/kelvo-midi-render"

if [[ ! -f "$eval_dir/metrics.py" || ! -f "$eval_dir/clips/index.json" ]]; then
    echo "run-eval: no corpus at $eval_dir (expected metrics.py and clips/index.json)" >&2
    exit 1
fi
[[ -x "$tool" ]] || configure_and_build "$repo_root/build/release"

mkdir -p "$out_dir"
for wav in "$eval_dir"/clips/*.wav; do
    clip=$(basename "$wav" .wav)
    "$tool" "$wav" -o "$out_dir/$clip.mid" ${extra[@]+"${extra[@]}"} --quiet 2> >(grep -v '^ALSA lib' >&2)
done
python3 "$eval_dir/metrics.py" --batch "$eval_dir/clips" "$out_dir" --json "$out_dir/result.json"
