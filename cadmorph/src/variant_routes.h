#pragma once
// The service's derived products: POST /outline (vector outlines, optionally named) and
// POST /name-emboss (the model with its name lasered on, as STEP and PNG).

#include "service.h"

namespace cadmorph {

ModelRoute outline_route();
ModelRoute name_emboss_route();

}  // namespace cadmorph
