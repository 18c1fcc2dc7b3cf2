$pipe = KT_Soundpipe -bl 64 -b
$in = KT_Buffer
KT_Soundpipe current -delete
