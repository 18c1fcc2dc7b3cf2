$pipe = KT_Soundpipe -bl 64
$in = KT_Buffer
$out = KT_Buffer
$lp = KT_Effect_Lopass -f 800 -i $in -o $out
show $lp
$lp -delete
ls
