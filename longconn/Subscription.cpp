#include "Subscription.h"
