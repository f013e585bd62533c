#include "TcpSocket.h"
