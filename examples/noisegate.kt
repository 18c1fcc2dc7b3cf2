# Noise gate: spectral noise reduction. The gate learns the background's
# spectrum from the first half second, which should hold noise only, then
# keeps that floor and lets through what stands above it, bin by bin.
# The output lags the input by 513 samples.
#
#   ktsh examples/noisegate.kt -i noisy.wav -o clean.wav
#
# The gate filters spectra of 1024 points with a zero-phase filter in two
# halves, one applied to the spectrum it is given and one to its own copy
# of the signal 513 samples earlier. Each block it hands out the input
# filtered with the previous block's filter (o1) and with the new one (o2);
# the output fades from the first to the second across the block, so that
# filter changes never click. Both transforms use the positive exponent: the filtered spectra
# are conjugated before the backward transform to come out in time order.
$pipe = KT_Soundpipe -bl 512
$in = KT_Buffer
$out = KT_Buffer

# The gate's own delayed copy lags by 513, its filter halves by 512: the
# spectrum it filters is taken one sample late to match.
$late = KT_Buffer
KT_Effect_Deline -i $in -g -go $late -ga 1 -d -dt 0 -da 1
$fft = KT_Fourier_Transform -i $late -s 9
$spectrum = $fft -w
# A second gate learns the floor from the signal at twice its level; the
# working gate takes that floor each block, so that it removes the noise
# with a margin: bins only a little above the average noise close too.
$loud = KT_Buffer
KT_Effect_Copy -i $in -o $loud
KT_Effect_Copy -i $in -o $loud -mode add
$learner = KT_Fourier_Noisegate -i $spectrum -s $loud -a 1
$learnt = $learner -w
$gate = KT_Fourier_Noisegate -i $spectrum -s $in -a 0
$floor = $gate -w
KT_Effect_Copy -i $learnt -o $floor
$old = $gate -o1
$new = $gate -o2

# Each output: conjugate (real parts stay, imaginary parts change sign;
# the odd words of $re* are never written and stay 0), transform back and
# keep the real parts of the first 512 points, the samples of this block.
$re1 = KT_Buffer -l 2048
$conj1 = KT_Buffer -l 2048
KT_Effect_Copy -i $old -o $re1 -is 2 -os 2
KT_Effect_Oper -i1 $re1 -i2 $old -o $conj1 -oper sub
KT_Effect_Copy -i $re1 -o $conj1 -mode add
$back1 = KT_Fourier_Transform -i $conj1 -s 9 -d backward
$time1 = $back1 -w
$x1 = KT_Buffer
KT_Effect_Copy -i $time1 -o $x1 -is 2

$re2 = KT_Buffer -l 2048
$conj2 = KT_Buffer -l 2048
KT_Effect_Copy -i $new -o $re2 -is 2 -os 2
KT_Effect_Oper -i1 $re2 -i2 $new -o $conj2 -oper sub
KT_Effect_Copy -i $re2 -o $conj2 -mode add
$back2 = KT_Fourier_Transform -i $conj2 -s 9 -d backward
$time2 = $back2 -w
$x2 = KT_Buffer
KT_Effect_Copy -i $time2 -o $x2 -is 2

# The fade: a constant 1.0 (2^24 for the multiplier) through a sine-squared
# window and back gives sin^2 over 1024 points, whose first 512 rise from 0
# to 1 in step with the block.
$zero = KT_Buffer
$one = KT_Buffer
KT_Effect_Koef -i $zero -o $one -oper add -k 0.9921875
$window = KT_Fourier_Transform -i $one -s 9 -win sin
$windowed = $window -w
$rise = KT_Fourier_Transform -i $windowed -s 9 -d backward
$risen = $rise -w
$fade = KT_Buffer
KT_Effect_Copy -i $risen -o $fade -is 2

# out = x1 + fade * (x2 - x1)
$step = KT_Buffer
KT_Effect_Oper -i1 $x2 -i2 $x1 -o $step -oper sub
KT_Effect_Oper -i1 $step -i2 $fade -o $out -oper mul
KT_Effect_Copy -i $x1 -o $out -mode add
$pipe -e

# Learn for half a second, then keep the floor.
at 0.5 $learner -a 0
