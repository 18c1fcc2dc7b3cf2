# Multi-tap delay: three taps on a dotted rhythm, fading, with a little
# feedback through the whole pattern.
#
#   ktsh examples/multitap.kt -i guitar.wav -o multitap.wav
$pipe = KT_Soundpipe -bl 256
$in = KT_Buffer
$out = KT_Buffer
KT_Effect_Copy -i $in -o $out
$taps = KT_Effect_Deline -i $in -mode add -g -go $out -ga 0.7 -gf 0.25
$taps -d -dt 0.1875 -da 0.8
$taps -d -dt 0.375 -da 0.55
$taps -d -dt 0.5625 -da 0.35
$pipe -e
