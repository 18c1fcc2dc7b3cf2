# Ventrix at its default settings, as a script: the plug-in's graph with the
# values its parameters give. Run it on a file to hear (and get, sample for
# sample) what the plug-in renders:
#
#   ktsh examples/ventrix.kt -i guitar.wav -o ventrix.wav
#
# Input $in, output $out; $t and $s are scratch, $r1 and $r2 hold a band at
# eight times the rate.
$pipe = KT_Soundpipe -bl 512
$in = KT_Buffer -t buf_i
$out = KT_Buffer -t buf_o
$t = KT_Buffer -t buf_t
$s = KT_Buffer -t buf_s
$r1 = KT_Buffer -t buf_r -l 4096
$r2 = KT_Buffer -t buf_r -l 4096

# Bypass copy, off while the distortion is on.
KT_Effect_Copy -i $in -o $out -on 0

# Input filter: low-pass and band cut at 1500 Hz, then a high-pass at 450 Hz.
KT_Effect_Lopass -i $in -o $t -f 1500
KT_Effect_Bapass -i $in -o $t -f 1500. -q 0.618 -mode sub
KT_Effect_Hipass -i $t -o $in -f 450
KT_Effect_Zero -o $out

# Band 1: band-pass, eight times oversampled shaper and level, anti-alias
# filters at the 8x rate, back down, tone filter, into the sum.
KT_Effect_Bapass -i $in -o $t -f 800. -q 0.9
KT_Effect_Oversam -i $t -o $r1 -k 8
KT_Effect_Dist -i $r1 -o $r1 -d 0.00012559257 -s 0.01 -k 0.01 -l 1
KT_Effect_Koef -i $r1 -o $r1 -oper mul -k 29.302858
KT_Effect_Lopass -i $r1 -o $r2 -f 5000 -clock $rate*8
KT_Effect_Bapass -i $r1 -o $r2 -f 5000. -q 0.618 -mode sub -clock $rate*8
KT_Effect_Copy -i $r2 -o $t -is 8
KT_Effect_Bapass -i $t -o $t -f 1486. -q 0.76
KT_Effect_Koef -i $t -o $out -oper mul -k 16. -mode add

# Band 2: band-pass, eight times oversampled shaper and level, anti-alias
# filters at the 8x rate, back down, tone filter, into the sum.
KT_Effect_Bapass -i $in -o $t -f 909. -q 0.84000003
KT_Effect_Oversam -i $t -o $r1 -k 8
KT_Effect_Dist -i $r1 -o $r1 -d 0.00012559257 -s 1. -k 0.001 -l 0
KT_Effect_Koef -i $r1 -o $r1 -oper mul -k 118.00761
KT_Effect_Lopass -i $r1 -o $r2 -f 5000 -clock $rate*8
KT_Effect_Bapass -i $r1 -o $r2 -f 5000. -q 0.618 -mode sub -clock $rate*8
KT_Effect_Copy -i $r2 -o $t -is 8
KT_Effect_Bapass -i $t -o $t -f 149. -q 0.5
KT_Effect_Koef -i $t -o $out -oper mul -k 16. -mode add

# Band 3: band-pass, eight times oversampled shaper and level, anti-alias
# filters at the 8x rate, back down, tone filter, into the sum.
KT_Effect_Bapass -i $in -o $t -f 982. -q 0.95
KT_Effect_Oversam -i $t -o $r1 -k 8
KT_Effect_Dist -i $r1 -o $r1 -d 0.00012559257 -s 1. -k 0.01 -l 1
KT_Effect_Koef -i $r1 -o $r1 -oper mul -k 50.922535
KT_Effect_Lopass -i $r1 -o $r2 -f 5000 -clock $rate*8
KT_Effect_Bapass -i $r1 -o $r2 -f 5000. -q 0.618 -mode sub -clock $rate*8
KT_Effect_Copy -i $r2 -o $t -is 8
KT_Effect_Bapass -i $t -o $t -f 2129. -q 0.8
KT_Effect_Koef -i $t -o $out -oper mul -k 16. -mode add

# Speaker simulation: seventeen band-pass filters summed with their gains.
KT_Effect_Bapass -i $out -o $t -f 8400. -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.050118692
KT_Effect_Bapass -i $out -o $t -f 5940.594 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.63095737 -mode add
KT_Effect_Bapass -i $out -o $t -f 4201.269 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 1.1220185 -mode add
KT_Effect_Bapass -i $out -o $t -f 2971.1946 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 2.2387211 -mode add
KT_Effect_Bapass -i $out -o $t -f 2101.269 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.5011872 -mode add
KT_Effect_Bapass -i $out -o $t -f 1486.046 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.70794576 -mode add
KT_Effect_Bapass -i $out -o $t -f 1050.9519 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.8912509 -mode add
KT_Effect_Bapass -i $out -o $t -f 743.24744 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.70794576 -mode add
KT_Effect_Bapass -i $out -o $t -f 525.6347 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.70794576 -mode add
KT_Effect_Bapass -i $out -o $t -f 371.736 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.5011872 -mode add
KT_Effect_Bapass -i $out -o $t -f 262.89673 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.56234133 -mode add
KT_Effect_Bapass -i $out -o $t -f 185.92413 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.63095737 -mode add
KT_Effect_Bapass -i $out -o $t -f 131.48807 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.70794576 -mode add
KT_Effect_Bapass -i $out -o $t -f 92.99015 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.14125371 -mode add
KT_Effect_Bapass -i $out -o $t -f 65.7639 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.17782791 -mode add
KT_Effect_Bapass -i $out -o $t -f 46.509125 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.112201795 -mode add
KT_Effect_Bapass -i $out -o $t -f 32.891884 -q 0.84
KT_Effect_Koef -i $t -o $s -oper mul -k 0.028183807 -mode add
KT_Effect_Koef -i $s -o $out -oper mul -k 0.7
KT_Effect_Copy -i $out -o $out
$pipe -e
