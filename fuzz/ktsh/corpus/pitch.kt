# Pitch shifter: the signal a fifth higher (pitch ratio 1.5, a shift of
# (1 - 1.5) * 16384), mixed with the dry signal.
#
#   ktsh examples/pitch.kt -i guitar.wav -o fifth.wav
$pipe = KT_Soundpipe -bl 256
$in = KT_Buffer
$out = KT_Buffer
$shifted = KT_Buffer
KT_Effect_Copy -i $in -o $out
$up = KT_Effect_Shift -i $in -o $shifted -s -8192
KT_Effect_Koef -i $shifted -o $out -oper mul -k 0.8 -mode add
$pipe -e
