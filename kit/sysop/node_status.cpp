// Chat requests, with no node file behind them yet.
#include "kit/sysop/node_status.h"

void check_chat_request() {}
