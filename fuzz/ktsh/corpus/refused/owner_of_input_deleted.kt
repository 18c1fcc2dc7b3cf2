$pipe = KT_Soundpipe -bl 64
$in = KT_Buffer
$fft = KT_Fourier_Transform -i $in -s 5
$sp = $fft -w
$gate = KT_Fourier_Noisegate -i $sp -s $in
$fft -delete
