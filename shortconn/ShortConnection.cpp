#include "ShortConnection.h"
