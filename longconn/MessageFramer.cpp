#include "MessageFramer.h"
