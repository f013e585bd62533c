#include "XmlCursor.h"
