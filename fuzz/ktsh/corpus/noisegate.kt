$pipe = KT_Soundpipe -bl 512
$in = KT_Buffer
$out = KT_Buffer
$late = KT_Buffer
KT_Effect_Deline -i $in -g -go $late -ga 1 -d -dt 0 -da 1
$fft = KT_Fourier_Transform -i $late -s 9
$spectrum = $fft -w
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
$zero = KT_Buffer
$one = KT_Buffer
KT_Effect_Koef -i $zero -o $one -oper add -k 0.9921875
$window = KT_Fourier_Transform -i $one -s 9 -win sin
$windowed = $window -w
$rise = KT_Fourier_Transform -i $windowed -s 9 -d backward
$risen = $rise -w
$fade = KT_Buffer
KT_Effect_Copy -i $risen -o $fade -is 2
$step = KT_Buffer
KT_Effect_Oper -i1 $x2 -i2 $x1 -o $step -oper sub
KT_Effect_Oper -i1 $step -i2 $fade -o $out -oper mul
KT_Effect_Copy -i $x1 -o $out -mode add
$pipe -e
at 0.5 $learner -a 0
