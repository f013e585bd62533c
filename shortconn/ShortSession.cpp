#include "ShortSession.h"
