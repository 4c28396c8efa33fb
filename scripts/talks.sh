# SPDX-License-Identifier: MIT
# Sourced by the speech-set scripts: talks of a speaker's recorded words and phrases joined with
# natural pauses. Needs dir, seconds and rate set, and n (the next file's number), which it
# advances.
#   make_talks GROUP BAND FOLDER TALKS   writes DIR/GROUP-NN-BAND-SPEAKER-T-SECONDSs.wav
#                                       (files already there are kept)
talks_work=$(mktemp -d)
trap 'rm -rf "$talks_work"' EXIT

make_talks() {
  local group=$1 band=$2 source=$3 talks=$4 speaker out parts total k file pause t
  # The recordings of speech in the folder (not its tones and beeps), in a fixed order.
  mapfile -t files < <(find "$source" -maxdepth 1 -type f \( -name '*.wav' -o -name '*.ogg' -o -name '*.gsm' \) \
    | grep -v -E '/[^/]*(beep|tone|silence)[^/]*$' | LC_ALL=C sort)
  ((${#files[@]})) || { echo "speech set: no recordings in $source" >&2; exit 1; }
  speaker=$(basename "$source" | tr '_@' '--')
  for ((t = 0; t < talks; t++)); do
    out="$dir/$group-$(printf '%02d' "$n")-$band-$speaker-$t-${seconds}s.wav"
    if [ ! -f "$out" ]; then
      parts=()
      total=0
      k=0
      while awk -v t="$total" -v s="$seconds" 'BEGIN { exit !(t < s) }'; do
        file=${files[$(((t * 37 + k * 7 + n) % ${#files[@]}))]}
        # A pause of 0.25 to 0.8 s after each word or phrase; its own leading and trailing
        # silence (below -50 dB from its peak) cut, the rest as recorded.
        pause=$(awk -v n="$n" -v k="$k" -v t="$t" 'BEGIN { printf "%.2f", 0.25 + ((n * 7 + k * 13 + t * 5) % 12) * 0.05 }')
        sox "$file" -r "$rate" -b 24 -c 1 "$talks_work/p$k.wav" norm -3 \
          silence -l 1 0.01 -53d reverse silence -l 1 0.01 -53d reverse pad 0 "$pause"
        parts+=("$talks_work/p$k.wav")
        total=$(awk -v t="$total" -v d="$(soxi -D "$talks_work/p$k.wav")" 'BEGIN { print t + d }')
        k=$((k + 1))
      done
      sox "${parts[@]}" -b 24 "$out" pad 0.3 trim 0 "$seconds" gain -n -3
      rm -f "$talks_work"/*.wav
    fi
    n=$((n + 1))
  done
}
