// On Windows the pictures are the module's own resources: KT_resource finds
// them without a table.
#include "resources/ventrix_resources.h"

void ventrix_install_resources() {}
