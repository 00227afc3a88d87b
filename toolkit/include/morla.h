// The PKI toolkit's umbrella header.
#pragma once

#include "common/ttypes.h"
#include "toolkit/core/attrs.h"
#include "toolkit/core/berhandlers.h"
#include "toolkit/core/cder.h"
#include "toolkit/core/certtype.h"
#include "toolkit/core/gname.h"
#include "toolkit/core/gtime.h"
#include "toolkit/core/itemlist.h"
#include "toolkit/core/listobj.h"
#include "toolkit/core/memobj.h"
#include "toolkit/core/name.h"
#include "toolkit/core/objlist.h"
#include "toolkit/core/prtname.h"
#include "toolkit/core/tberglue.h"
#include "toolkit/core/titem.h"
#include "toolkit/core/tkerrors.h"
