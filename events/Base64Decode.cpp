#include "Base64Decode.h"
