// Descriptors of the registry's classes that this build does not provide:
// no creator and no options of their own, so that a command naming one
// reports it cleanly. Each line goes when its class is built.
#include "KT/KT_object.h"

#define KT_PENDING(cls, parent)                  \
  extern const KT_Descriptor parent##_descriptor[]; \
  extern const KT_Descriptor cls##_descriptor[];    \
  const KT_Descriptor cls##_descriptor[] = {KT_Option::create(nullptr), KT_Option::end(parent##_descriptor)};

KT_PENDING(KT_Fourier_Noisegate, KT_Effect)
