# Echo: the dry signal plus repeats every 320 ms, each 45 % of the one
# before.
#
#   ktsh examples/echo.kt -i guitar.wav -o echo.wav
$pipe = KT_Soundpipe -bl 256
$in = KT_Buffer
$out = KT_Buffer
KT_Effect_Copy -i $in -o $out
# One group into $out (added to the dry copy), one tap.
$echo = KT_Effect_Deline -i $in -mode add -g -go $out -ga 0.6 -gf 0.45 -d -dt 0.32 -da 0.9
$pipe -e
