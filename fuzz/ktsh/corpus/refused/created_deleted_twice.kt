$pipe = KT_Soundpipe -bl 64 -b -delete -delete
