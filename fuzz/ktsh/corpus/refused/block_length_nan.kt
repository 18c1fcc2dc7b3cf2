$pipe = KT_Soundpipe -bl 64
$pipe -bl nan
