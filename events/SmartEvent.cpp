#include "SmartEvent.h"
