// Everything the application uses of the platform layer.
#pragma once

#include "app.h"
#include "cwnd.h"
#include "data_exchange.h"
#include "dialog.h"
#include "event.h"
#include "file_dialog.h"
#include "file_find.h"
#include "gdi.h"
#include "message_map.h"
#include "resources.h"
#include "text.h"
#include "thread.h"
#include "win_types.h"
#include "window_api.h"
