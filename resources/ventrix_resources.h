// The module's embedded pictures.
#pragma once

// Installs the module's resource table, so that KT_resource finds every
// picture of the editor by name (without regard to case).
void ventrix_install_resources();
