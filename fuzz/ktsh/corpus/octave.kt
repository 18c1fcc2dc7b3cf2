# Octave up: each period of the signal played twice as fast and twice as
# often, blended with the dry signal. Works best on a single note.
#
#   ktsh examples/octave.kt -i bass.wav -o octave.wav
$pipe = KT_Soundpipe -bl 256
$in = KT_Buffer
$out = KT_Buffer
$up = KT_Buffer
# A low-pass first, so that only the fundamental makes zero crossings.
$clean = KT_Buffer
KT_Effect_Lopass -i $in -o $clean -f 800
KT_Effect_Freqmul -i $clean -o $up -k 2
KT_Effect_Copy -i $in -o $out
KT_Effect_Koef -i $up -o $out -oper mul -k 0.9 -mode add
$pipe -e
