// The PKI toolkit's umbrella header.
#pragma once

#include "common/ttypes.h"
#include "toolkit/core/berglue.h"
#include "toolkit/core/cder.h"
#include "toolkit/core/itemlist.h"
#include "toolkit/core/listobj.h"
#include "toolkit/core/memobj.h"
#include "toolkit/core/objlist.h"
#include "toolkit/core/ptable.h"
#include "toolkit/core/strtype.h"
#include "toolkit/core/titem.h"
#include "toolkit/core/tkerrors.h"
