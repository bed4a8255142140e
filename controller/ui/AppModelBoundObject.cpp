#include "controller/ui/AppModelBoundObject.h"
