$pipe = KT_Soundpipe -bl 64
$in = KT_Buffer
$out = KT_Buffer
$k = KT_Effect_Koef -i $in -o $out -oper mul -k 1.
at 0.01 $k -k 0.5
at 0 $pipe -bl 32
at 0.02 $in -l 0
