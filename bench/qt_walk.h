// The walk with the real Qt view (kestrow-walk --view qt).
#pragma once

#include "text.h"

int RunQtWalk(int argc, char** argv, const CString& folder, int cancels);
