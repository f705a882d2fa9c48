// The module's resources, the whole reader in one include: the lookup by type and name, the
// string table and the manifest (resource_lookup.h), and the readers of dialog templates, icons
// and the version block.
#pragma once

#include "dialog_template.h"
#include "icon.h"
#include "resource_lookup.h"
#include "version_info.h"
