// The class registry. Its rows and their order are fixed: the order is the
// lookup order of class names.
#include "KT/KT_object.h"

// A const array at namespace scope has internal linkage in C++ by default, so extern is what ties
// these names to tables defined in other files. The bounds can stay open because only the
// addresses are used here. KT_Object_descriptor is absent from the list since the header already
// declares it.
extern const KT_Descriptor KT_Soundpipe_descriptor[];
extern const KT_Descriptor KT_Buffer_descriptor[];
extern const KT_Descriptor KT_Effect_descriptor[];
extern const KT_Descriptor KT_Effect_Zero_descriptor[];
extern const KT_Descriptor KT_Effect_Hipass_descriptor[];
extern const KT_Descriptor KT_Effect_Lopass_descriptor[];
extern const KT_Descriptor KT_Effect_Freqmul_descriptor[];
extern const KT_Descriptor KT_Effect_Nefreqmul_descriptor[];
extern const KT_Descriptor KT_Effect_Gtzero_descriptor[];
extern const KT_Descriptor KT_Effect_Ltzero_descriptor[];
extern const KT_Descriptor KT_Effect_Bapass_descriptor[];
extern const KT_Descriptor KT_Effect_Ampdet_descriptor[];
extern const KT_Descriptor KT_Effect_Copy_descriptor[];
extern const KT_Descriptor KT_Effect_Oper_descriptor[];
extern const KT_Descriptor KT_Effect_Koef_descriptor[];
extern const KT_Descriptor KT_Effect_Dist_descriptor[];
extern const KT_Descriptor KT_Effect_Deline_descriptor[];
extern const KT_Descriptor KT_Effect_Oversam_descriptor[];
extern const KT_Descriptor KT_Effect_Shift_descriptor[];
extern const KT_Descriptor KT_Effect_Nshift_descriptor[];
extern const KT_Descriptor KT_Fourier_Transform_descriptor[];
// Defined in KT_pending.cpp with a null creator and KT_Effect as its parent, so the name is still
// found in the table although the class has no creator. A full definition has to replace that one,
// as two would clash at link time.
extern const KT_Descriptor KT_Fourier_Noisegate_descriptor[];
extern const KT_Descriptor KT_Gener_descriptor[];
extern const KT_Descriptor KT_Gener_White_descriptor[];
extern const KT_Descriptor KT_Gener_Exp_descriptor[];
extern const KT_Descriptor KT_Wid_descriptor[];
extern const KT_Descriptor KT_Wid_Pic_descriptor[];
extern const KT_Descriptor KT_Wid_Butt_descriptor[];
extern const KT_Descriptor KT_Wid_Knob_descriptor[];
extern const KT_Descriptor KT_Wid_Pal_descriptor[];
extern const KT_Descriptor KT_Wid_Text_descriptor[];

// The descriptors all share one pointer type, so a name set beside the wrong descriptor still
// compiles. The header declares the array without a length, which makes the null row the only end
// mark: new rows go above it, and a new class needs its extern line as well. The entries are
// address constants, so the table is filled before constructors of static objects run.
const KT_ClassRow _KT[] = {
    {"KT_Object", KT_Object_descriptor},
    {"KT_Soundpipe", KT_Soundpipe_descriptor},
    {"KT_Buffer", KT_Buffer_descriptor},
    {"KT_Effect", KT_Effect_descriptor},
    {"KT_Effect_Zero", KT_Effect_Zero_descriptor},
    {"KT_Effect_Hipass", KT_Effect_Hipass_descriptor},
    {"KT_Effect_Lopass", KT_Effect_Lopass_descriptor},
    {"KT_Effect_Freqmul", KT_Effect_Freqmul_descriptor},
    {"KT_Effect_Nefreqmul", KT_Effect_Nefreqmul_descriptor},
    {"KT_Effect_Gtzero", KT_Effect_Gtzero_descriptor},
    {"KT_Effect_Ltzero", KT_Effect_Ltzero_descriptor},
    {"KT_Effect_Bapass", KT_Effect_Bapass_descriptor},
    {"KT_Effect_Ampdet", KT_Effect_Ampdet_descriptor},
    {"KT_Effect_Copy", KT_Effect_Copy_descriptor},
    {"KT_Effect_Oper", KT_Effect_Oper_descriptor},
    {"KT_Effect_Koef", KT_Effect_Koef_descriptor},
    {"KT_Effect_Dist", KT_Effect_Dist_descriptor},
    {"KT_Effect_Deline", KT_Effect_Deline_descriptor},
    {"KT_Effect_Oversam", KT_Effect_Oversam_descriptor},
    {"KT_Effect_Shift", KT_Effect_Shift_descriptor},
    {"KT_Effect_Nshift", KT_Effect_Nshift_descriptor},
    {"KT_Fourier_Transform", KT_Fourier_Transform_descriptor},
    {"KT_Fourier_Noisegate", KT_Fourier_Noisegate_descriptor},
    {"KT_Gener", KT_Gener_descriptor},
    {"KT_Gener_White", KT_Gener_White_descriptor},
    {"KT_Gener_Exp", KT_Gener_Exp_descriptor},
    {"KT_Wid", KT_Wid_descriptor},
    {"KT_Wid_Pic", KT_Wid_Pic_descriptor},
    {"KT_Wid_Butt", KT_Wid_Butt_descriptor},
    {"KT_Wid_Knob", KT_Wid_Knob_descriptor},
    {"KT_Wid_Pal", KT_Wid_Pal_descriptor},
    {"KT_Wid_Text", KT_Wid_Text_descriptor},
    {nullptr, nullptr},
};
