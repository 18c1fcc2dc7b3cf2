// Closes the instruction set that KT_Set_begin.h opened.
#undef KT_SET
#undef KT_SET_ISA
#undef KT_SET_TARGET
#undef KT_SET_WIDE
#undef KT_SET_IFMA
#undef KT_SET_INLINE
#undef KT_SET_LEVEL
