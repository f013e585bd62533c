#include "LongConnection.h"
