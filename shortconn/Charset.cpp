#include "Charset.h"
