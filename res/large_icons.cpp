// The icon group that the embedded large renderings (kplat_module_large_icons) belong to.
#include "resource.h"

extern "C" {
extern const unsigned short kplat_module_large_icons_group = IDI_MAIN_ICON;
}
