#include "InterfaceFiles.h"
