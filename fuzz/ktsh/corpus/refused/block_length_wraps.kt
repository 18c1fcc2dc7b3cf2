$pipe = KT_Soundpipe -bl 4294967552
$in = KT_Buffer
