$pipe = KT_Soundpipe -bl 64
$in = KT_Buffer
$lp = KT_Effect_Lopass -f 800 -i $in -o $in
$lp -delete -delete
